// kto_analyze_page and kto_analyze_page_tiles: the detector's tile scan with
// every judged tile handed to the caller.
//
// Past the deciding tile, kto_analyze_page_tiles judges each further tile
// with the detector's own scan run on a view of that tile alone: a page of
// the tile's size whose resolution makes a quarter inch longer than either
// side has no margin and exactly one tile, the whole view, judged by the
// same code as in the page's scan.
#include "Enhancements/kto_BlankPage/page_analysis_export.h"

#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "Enhancements/kto_BlankPage/lent_gray_page.h"

#include <algorithm>
#include <cstddef>

namespace {

KtoTileReport ReportOf(const TileVerdict& tile) {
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
    return report;
}

// Forwards the scan's tiles to the C callback.
class CallbackObserver final : public TileObserver {
public:
    CallbackObserver(KtoTileCallback onTile, void* context) : onTile_(onTile), context_(context) {}

    void OnTile(const TileVerdict& tile) override {
        const KtoTileReport report = ReportOf(tile);
        onTile_(&report, context_);
    }

private:
    KtoTileCallback onTile_;
    void* context_;
};

// Hands the scan's tiles to a visitor until it asks for no more; counts them.
class VisitingObserver final : public TileObserver {
public:
    VisitingObserver(KtoTileVisitor onTile, void* context) : onTile_(onTile), context_(context) {}

    void OnTile(const TileVerdict& tile) override {
        ++seen_;
        if (stopped_ || onTile_ == nullptr) return;
        const KtoTileReport report = ReportOf(tile);
        stopped_ = onTile_(&report, context_) != 0;
    }
    bool Stopped() const { return stopped_; }
    std::int64_t Seen() const { return seen_; }

private:
    KtoTileVisitor onTile_;
    void* context_;
    bool stopped_ = false;
    std::int64_t seen_ = 0;
};

// Takes the one tile of a single-tile view, placed back at (x, y) of the page.
class SingleTile final : public TileObserver {
public:
    SingleTile(std::int32_t x, std::int32_t y) : x_(x), y_(y) {}
    void OnTile(const TileVerdict& tile) override {
        tile_ = tile;
        tile_.x += x_;
        tile_.y += y_;
    }
    const TileVerdict& Tile() const { return tile_; }

private:
    std::int32_t x_, y_;
    TileVerdict tile_{};
};

// Judges the tiles after the first `skip` of the grid, in scan order, each
// as a view of its own, until the visitor has had enough.
void VisitRemainingTiles(const GrayPage& page, const TileLayout& layout, std::int64_t skip, VisitingObserver& visitor) {
    const std::int64_t total = std::int64_t{layout.columns} * layout.rows;
    for (std::int64_t index = skip; index < total && !visitor.Stopped(); ++index) {
        const std::int64_t x = layout.margin + (index % layout.columns) * std::int64_t{layout.tileWidth};
        const std::int64_t y = layout.margin + (index / layout.columns) * std::int64_t{layout.tileHeight};
        const std::int64_t width = std::min<std::int64_t>(layout.tileWidth, page.width - x);
        const std::int64_t height = std::min<std::int64_t>(layout.tileHeight, page.height - y);
        // A tile is shorter than a quarter inch of the page (the detector's
        // geometry), so this resolution stays within 32 bits.
        const std::int64_t resolution = 4 * (std::max(width, height) + 1);
        const GrayPage view{page.pixels + static_cast<std::ptrdiff_t>(y) * page.stride + x,
                            static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), page.stride,
                            static_cast<std::int32_t>(resolution)};
        SingleTile single(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        AnalyzePage(view, &single);
        visitor.OnTile(single.Tile());
    }
}

bool DescribesReadablePage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride) {
    if (width < 0 || height < 0 || stride < width) return false;
    return pixels != nullptr || width == 0 || height == 0;
}

}  // namespace

extern "C" KTO_EXPORT int32_t kto_analyze_page(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                               int32_t resolution, KtoTileGrid* grid, KtoTileCallback onTile,
                                               void* context) {
    if (!DescribesReadablePage(pixels, width, height, stride)) return -1;
    const GrayPage page{pixels, width, height, stride, resolution};
    if (grid != nullptr) {
        const TileLayout layout = LayoutTiles(page);
        *grid = KtoTileGrid{layout.margin, layout.tileWidth, layout.tileHeight, layout.columns, layout.rows};
    }
    CallbackObserver observer(onTile, context);
    const bool blank = AnalyzePage(page, onTile != nullptr ? &observer : nullptr);
    RememberLentScan(page, blank);
    return blank ? 1 : 0;
}

extern "C" KTO_EXPORT int32_t kto_analyze_page_tiles(const uint8_t* pixels, int32_t width, int32_t height,
                                                     int32_t stride, int32_t resolution, int32_t scan,
                                                     KtoTileGrid* grid, KtoTileVisitor onTile, void* context) {
    if (!DescribesReadablePage(pixels, width, height, stride)) return -1;
    if (scan != KTO_SCAN_TO_VERDICT && scan != KTO_SCAN_ALL_TILES) return -1;
    const GrayPage page{pixels, width, height, stride, resolution};
    const TileLayout layout = LayoutTiles(page);
    if (grid != nullptr)
        *grid = KtoTileGrid{layout.margin, layout.tileWidth, layout.tileHeight, layout.columns, layout.rows};
    VisitingObserver visitor(onTile, context);
    const bool blank = AnalyzePage(page, onTile != nullptr ? &visitor : nullptr);
    RememberLentScan(page, blank);
    // A blank page's scan judged every tile; a page with content stopped at
    // the deciding one.
    if (!blank && scan == KTO_SCAN_ALL_TILES && onTile != nullptr && !visitor.Stopped())
        VisitRemainingTiles(page, layout, visitor.Seen(), visitor);
    return blank ? 1 : 0;
}

extern "C" KTO_EXPORT void kto_lend_gray_page(const void* record, const uint8_t* pixels, int32_t width, int32_t height,
                                              int32_t stride) {
    LendGrayPage(record, pixels, width, height, stride);
}
