// Fuzzes the host's TIFF, PNG, JPEG, PNM, JPEG 2000 and PDF readers on
// mutated files (the seeds are small files of every layout the host reads,
// and the small forms of the hostile PDFs of the reader's bounds). Each file
// must open with a clear error or give pages that are either a clear error
// or a valid record; the pixel limit keeps every allocation small. Pages
// draw from a memory budget (which bounds a PDF's structure and content as
// well), which must be whole again once they are gone, and a second open
// through the first one's page index reads the pages backwards.
#include "host/decode/scan_file.h"
#include "platform/allocation_faults.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::decode;

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_decoders: %s\n", what);
        std::abort();
    }
}

const std::string& ScratchPath() {
    static const std::string path = [] {
        std::string name = "/tmp/kto_fuzz_decoders_" + std::to_string(getpid()) + ".bin";
        std::atexit([] { std::remove(ScratchPath().c_str()); });
        return name;
    }();
    return path;
}

void CheckPage(const PageResult& page) {
    if (!page.record) {
        Require(!page.status.ok() && !page.status.message().empty(), "a page without record and without error");
        return;
    }
    const BitmapData& record = *page.record;
    Require(page.status.ok(), "a page with both a record and an error");
    Require(record.format == kFormatRgb || record.format == kFormatGray || record.format == kFormatBlackWhite ||
                record.format == kFormatIndexed,
            "a page of a format the host does not make");
    Require(record.width > 0 && record.height > 0 && record.pixels != nullptr, "a page without pixels");
    Require(record.stride >= record.RowBytes(), "rows longer than the stride");
    Require(record.resolution > 0, "a page without resolution");
    Require(record.format != kFormatIndexed || record.palette.count <= kPaletteEntries, "a palette beyond 256");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    Require(file != nullptr, "cannot write the scratch file");
    if (size != 0) std::fwrite(data, 1, size, file);
    std::fclose(file);

    const std::int64_t liveBefore = platform::testing::LiveBlocks();
    // The budget also bounds what a PDF's structure (2 MiB) and a page's
    // content (32 MiB) may inflate to: the seeds of those bounds go over it.
    MemoryBudget budget(std::uint64_t{32} << 20);
    {
        BudgetTurn turn{&budget, 0};
        DecodeLimits limits;
        limits.maxPixels = 1u << 22;
        limits.memory = &turn;
        OpenResult opened = OpenScanFile(ScratchPath(), limits);
        Require((opened.file != nullptr) == opened.status.ok(), "an open without file or error");
        if (opened.file) {
            const std::uint32_t pages = opened.file->PageCount();
            Require(pages >= 1, "a file without pages");
            for (std::uint32_t i = 0; i < pages && i < 16; ++i, ++turn.turn) {
                PageResult page = opened.file->ReadPage(i);
                budget.EndTurn(turn.turn);
                CheckPage(page);
                Require(page.record == nullptr ||
                            page.reservation.Bytes() >= std::uint64_t{page.record->stride} * page.record->height,
                        "a page that holds less of the budget than its record");
                if (page.fileUnusable) break;
            }
            OpenResult again = OpenScanFile(ScratchPath(), limits, opened.file->Index());
            Require(again.file != nullptr, "a second open of a readable file failed");
            Require(again.file->PageCount() == pages, "a second open counts other pages");
            for (std::uint32_t i = std::min<std::uint32_t>(pages, 4); i-- > 0; ++turn.turn) {
                PageResult page = again.file->ReadPage(i);
                budget.EndTurn(turn.turn);
                CheckPage(page);
            }
        }
    }
    Require(budget.HeldBytes() == 0, "memory of the budget was not given back");
    Require(platform::testing::LiveBlocks() == liveBefore, "a page buffer was not given back");
    return 0;
}
