// Fuzzes the blank-page scan: random sizes (zero and tiny ones included),
// strides, resolutions and pixels. The scan must stay inside the buffer (the
// buffer is exactly height * stride bytes, so AddressSanitizer sees any read
// past it) and agree tile for tile with the plain per-pixel walk, with the
// span checks of every instruction-set family.
#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "support/kernel_families.h"
#include "support/reference_detector.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Recorder : TileObserver {
    std::vector<TileVerdict> tiles;
    void OnTile(const TileVerdict& tile) override { tiles.push_back(tile); }
};

bool SameTile(const TileVerdict& a, const TileVerdict& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.mode == b.mode &&
           a.threshold == b.threshold && a.dark == b.dark && a.bright == b.bright && a.blank == b.blank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto width = input.ConsumeIntegralInRange<std::int32_t>(0, 700);
    const auto height = input.ConsumeIntegralInRange<std::int32_t>(0, 700);
    const auto padding = input.ConsumeIntegralInRange<std::int32_t>(0, 17);
    // Mostly page-like resolutions, sometimes anything at all.
    const std::int32_t resolution = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::int32_t>(-3, 700)
                                                        : input.ConsumeIntegral<std::int32_t>();
    const std::int32_t stride = width + padding;
    // The remaining bytes, repeated, are the pixels: light pages with what
    // the input puts on them.
    const std::vector<std::uint8_t> pattern = input.ConsumeRemainingBytes<std::uint8_t>();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(height) * static_cast<std::size_t>(stride));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = pattern.empty() ? 255 : pattern[i % pattern.size()];

    const GrayPage page{pixels.empty() ? nullptr : pixels.data(), width, height, stride, resolution};
    bool expectedBlank = false;
    const std::vector<TileVerdict> expected = ReferenceScan(page, &expectedBlank);
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        Recorder recorder;
        const bool blank = AnalyzePage(page, &recorder);
        if (blank != expectedBlank || recorder.tiles.size() != expected.size()) std::abort();
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (!SameTile(recorder.tiles[i], expected[i])) std::abort();
    }
    return 0;
}
