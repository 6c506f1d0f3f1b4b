// Fuzzes the blank-page scan: random sizes (zero and tiny ones included),
// strides, resolutions and pixels (often folded into a narrow span of
// levels). The scan must stay inside the buffer (the buffer is exactly
// height * stride bytes, so AddressSanitizer sees any read past it) and agree
// tile for tile with the plain per-pixel walk, with the kernels of every
// instruction-set family; the module's
// kto_analyze_page_tiles over every tile likewise.
#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "support/kernel_families.h"
#include "support/reference_detector.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Recorder : TileObserver {
    std::vector<TileVerdict> tiles;
    void OnTile(const TileVerdict& tile) override { tiles.push_back(tile); }
};

int32_t CollectReport(const KtoTileReport* tile, void* context) {
    TileVerdict verdict{};
    verdict.x = tile->x;
    verdict.y = tile->y;
    verdict.width = tile->width;
    verdict.height = tile->height;
    verdict.mode = static_cast<std::uint8_t>(tile->mode);
    verdict.threshold = tile->threshold;
    verdict.dark = tile->dark;
    verdict.bright = tile->bright;
    verdict.blank = tile->blank != 0;
    static_cast<Recorder*>(context)->tiles.push_back(verdict);
    return 0;
}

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
    // Often the pixels are folded into a few levels above a base (spans on
    // both sides of the scan's narrow-tile limit of 30 levels), as paper is.
    const bool folded = input.ConsumeBool();
    const auto foldBase = input.ConsumeIntegral<std::uint8_t>();
    const auto foldSpan = input.ConsumeIntegralInRange<int>(0, 40);
    // The remaining bytes, repeated, are the pixels: light pages with what
    // the input puts on them.
    const std::vector<std::uint8_t> pattern = input.ConsumeRemainingBytes<std::uint8_t>();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(height) * static_cast<std::size_t>(stride));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint8_t byte = pattern.empty() ? 255 : pattern[i % pattern.size()];
        pixels[i] = folded ? static_cast<std::uint8_t>(std::min(255, foldBase + byte % (foldSpan + 1))) : byte;
    }

    const GrayPage page{pixels.empty() ? nullptr : pixels.data(), width, height, stride, resolution};
    bool expectedBlank = false;
    const std::vector<TileVerdict> expected = ReferenceScan(page, &expectedBlank);
    bool blank = false;
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        Recorder recorder;
        blank = AnalyzePage(page, &recorder);
        if (blank != expectedBlank || recorder.tiles.size() != expected.size()) std::abort();
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (!SameTile(recorder.tiles[i], expected[i])) std::abort();
    }

    Recorder every;
    const int32_t verdict = kto_analyze_page_tiles(page.pixels, width, height, stride, resolution, KTO_SCAN_ALL_TILES,
                                                   nullptr, CollectReport, &every);
    const std::vector<TileVerdict> all = ReferenceScanAll(page, &expectedBlank);
    if (verdict != (blank ? 1 : 0) || every.tiles.size() != all.size()) std::abort();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!SameTile(every.tiles[i], all[i])) std::abort();
    return 0;
}
