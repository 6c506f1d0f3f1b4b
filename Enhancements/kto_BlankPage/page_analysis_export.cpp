// kto_analyze_page: the detector's tile scan with every judged tile handed to
// the caller.
#include "Enhancements/kto_BlankPage/page_analysis_export.h"

#include "Enhancements/kto_BlankPage/blank_page_detector.h"

namespace {

// Forwards the scan's tiles to the C callback.
class CallbackObserver final : public TileObserver {
public:
    CallbackObserver(KtoTileCallback onTile, void* context) : onTile_(onTile), context_(context) {}

    void OnTile(const TileVerdict& tile) override {
        KtoTileReport report{};
        report.x = tile.x;
        report.y = tile.y;
        report.width = tile.width;
        report.height = tile.height;
        report.mode = tile.mode;
        report.threshold = tile.threshold;
        report.dark = tile.dark;
        report.bright = tile.bright;
        report.blank = tile.blank ? 1 : 0;
        onTile_(&report, context_);
    }

private:
    KtoTileCallback onTile_;
    void* context_;
};

bool DescribesReadablePage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                           std::int32_t stride) {
    if (width < 0 || height < 0 || stride < width) return false;
    return pixels != nullptr || width == 0 || height == 0;
}

}  // namespace

extern "C" KTO_EXPORT int32_t kto_analyze_page(const uint8_t* pixels, int32_t width, int32_t height,
                                               int32_t stride, int32_t resolution, KtoTileGrid* grid,
                                               KtoTileCallback onTile, void* context) {
    if (!DescribesReadablePage(pixels, width, height, stride)) return -1;
    const GrayPage page{pixels, width, height, stride, resolution};
    if (grid != nullptr) {
        const TileLayout layout = LayoutTiles(page);
        *grid = KtoTileGrid{layout.margin, layout.tileWidth, layout.tileHeight, layout.columns, layout.rows};
    }
    if (onTile == nullptr) return AnalyzePage(page, nullptr) ? 1 : 0;
    CallbackObserver observer(onTile, context);
    return AnalyzePage(page, &observer) ? 1 : 0;
}
