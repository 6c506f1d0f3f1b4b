// The blank-page decision over an 8-bit gray page.
//
//   DetectBlankPage   the detector as the command runs it: progress 20, scan, progress 100
//   AnalyzePage       the scan alone, reporting every tile it judges
//   LayoutTiles       the tile grid the scan walks
//
// Geometry. With T = resolution / 4 (a quarter inch) the page loses a margin
// M = T on each side when both sides are at least 4T, and is cut into tiles of
//   tile width  = (width  - 2M) / (width  / T + 1)
//   tile height = (height - 2M) / (height / T + 1)
// placed from (M, M) onward while x <= width - M and y <= height - M, rows of
// tiles top to bottom, tiles of a row left to right. On a page with a margin
// every tile ends inside the image; without one, tiles are cut at the image's
// edge and none starts on it. A page without pixels has no tiles (blank). A
// resolution below 12, which would give empty tiles, is taken as 300.
// Example: a white A4 page at 300 dpi, 2480 x 3508 pixels, has T = M = 75 and
// tiles of 68 x 71 pixels, 35 across and 48 down, the first at (75, 75), the
// last at (2387, 3412); every tile has mode 255, threshold 1 and no dark pixel.
//
// Judgement of a tile, from its 256-level histogram:
//   mode       the most frequent level, the brightest of a tie; below 160: not blank
//   threshold  from mode - 30 down while t >= 2, stop at the first t where
//              c[t-3] + c[t-2] + c[t-1] > c[t] + c[t+1] + c[t+2] (c[-1] is 0); else 1
//   dark       pixels of levels 0..threshold; bright the rest
//   blank      when dark / bright <= 0.05
// The first tile that is not blank ends the scan.
#pragma once

#include <cstdint>

struct lua_State;

// An 8-bit gray page: height rows of stride bytes, one byte per pixel.
struct GrayPage {
    const std::uint8_t* pixels;
    std::int32_t width;
    std::int32_t height;
    std::int32_t stride;
    std::int32_t resolution;  // dots per inch
};

// What the scan found in one tile.
struct TileVerdict {
    std::int32_t x, y;           // first column and row of the tile
    std::int32_t width, height;  // pixels, after any cut at the image's edge
    std::uint8_t mode;
    std::int32_t threshold;      // -1 when the mode already decided (below 160)
    std::uint32_t dark, bright;  // 0 when the mode already decided
    bool blank;
};

// The tile grid of a page: tiles start at margin + k * tileWidth across and
// margin + k * tileHeight down; columns and rows count the tiles the walk
// places (a page without pixels has none). Tiles at the image's edge are cut.
struct TileLayout {
    std::int32_t margin;
    std::int32_t tileWidth, tileHeight;
    std::int32_t columns, rows;
};

// The grid that AnalyzePage walks on page, with the same rules (a resolution
// below 12 taken as 300).
TileLayout LayoutTiles(const GrayPage& page);

// Receives each judged tile, in scan order; the last one received decided
// the verdict when it is not blank.
class TileObserver {
public:
    virtual void OnTile(const TileVerdict& tile) = 0;

protected:
    ~TileObserver() = default;
};

// The tile walk and judgement without any progress report: true when every
// tile is blank. observer may be null. Reads only the tiles' pixels.
bool AnalyzePage(const GrayPage& page, TileObserver* observer);

// The detector: reports "IsBlankPage:%20" through the engine channel (false
// at once when the engine asked to cancel), scans, reports "IsBlankPage:%100"
// and returns true when the page is blank. The caller guarantees height rows
// of stride >= width readable bytes.
bool DetectBlankPage(lua_State* L, const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                     std::int32_t stride, std::int32_t resolution);

// The detector for a page that script code could take away: currentPage is
// called after the start report, where the script's CallBack has run, and
// returns the page or null when it is gone (false, no scan).
template <typename PageLookup>
bool DetectBlankPageOf(lua_State* L, PageLookup currentPage);
// The same with the scan given: scan(page) is true when the page is blank
// (AnalyzePage, or a verdict the scan of these very pixels already reached).
template <typename PageLookup, typename Scan>
bool DetectBlankPageOf(lua_State* L, PageLookup currentPage, Scan scan);

namespace blank_page_detail {
bool ReportStart(lua_State* L);
void ReportEnd(lua_State* L);
}  // namespace blank_page_detail

template <typename PageLookup, typename Scan>
bool DetectBlankPageOf(lua_State* L, PageLookup currentPage, Scan scan) {
    if (!blank_page_detail::ReportStart(L)) return false;
    const GrayPage* page = currentPage();
    const bool blank = page != nullptr && scan(*page);
    blank_page_detail::ReportEnd(L);
    return blank;
}

template <typename PageLookup>
bool DetectBlankPageOf(lua_State* L, PageLookup currentPage) {
    return DetectBlankPageOf(L, currentPage, [](const GrayPage& page) { return AnalyzePage(page, nullptr); });
}
