// Fuzzes PreparePage on random records (every format code, strides with
// padding and too short, no buffer, any resolution) with random steps and a
// random other side: it must never read or write outside a buffer, never
// change the page, give a copy only when it says a step changed the page
// (a gray record of the page's size), an error only without a copy, and
// leave no block behind.
#include "fuzz_record.h"
#include "host/prepare/prepare_page.h"
#include "platform/allocation_faults.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace blankpage::prepare;

namespace {

#define Require(condition) RequireAt(condition, #condition, __LINE__)
void RequireAt(bool condition, const char* text, int line) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_prepare:%d: %s failed\n", line, text);
    std::abort();
}

std::vector<std::uint8_t> Bytes(const BitmapData& record) {
    if (record.pixels == nullptr) return {};
    return std::vector<std::uint8_t>(record.pixels, record.pixels + std::size_t{record.height} * record.stride);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::int64_t blocksBefore = platform::testing::LiveBlocks();
    {
        PrepareSteps steps;
        for (PrepareStep step : kAllPrepareSteps) steps.Set(step, input.ConsumeBool());
        const RecordPtr page(ConsumeRecord(input, 160));
        const RecordPtr other(input.ConsumeBool() ? ConsumeRecord(input, 160) : nullptr);
        const std::vector<std::uint8_t> before = Bytes(*page);
        PrepareReport report;
        const RecordPtr copy = PreparePage(*page, steps, &report, other.get());
        Require(Bytes(*page) == before);
        Require(report.steps == steps);
        Require(report.changed == static_cast<bool>(copy));
        if (!report.status.ok()) Require(!copy);
        if (copy) {
            Require(steps.Any());
            Require(copy->format == kFormatGray && copy->width == page->width && copy->height == page->height);
            Require(copy->stride == copy->width && copy->resolution == page->resolution && copy->pixels != nullptr);
            bool someStepChanged = false;
            for (const PrepareStepReport& step : report.step) someStepChanged = someStepChanged || step.changed;
            Require(someStepChanged);
        }
        for (const PaintedRegion& region : report.regions)
            Require(region.x >= 0 && region.y >= 0 && region.width > 0 && region.height > 0 &&
                    static_cast<std::uint64_t>(region.x) + static_cast<std::uint64_t>(region.width) <= page->width &&
                    static_cast<std::uint64_t>(region.y) + static_cast<std::uint64_t>(region.height) <= page->height);
    }
    Require(platform::testing::LiveBlocks() == blocksBefore);
    return 0;
}
