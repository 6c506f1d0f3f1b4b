// The detector's tile grid, computed by the host as
// Enhancements/kto_BlankPage/blank_page_detector.h states it, for the steps
// that must work tile by tile exactly where the module judges (faint). The
// tests hold it to the grid the module reports (kto_analyze_page_tiles).
//
//   DetectorTiles      margin, tile sizes, columns and rows of a page's grid
//   DetectorTilesOf    the grid of a width x height page at a record's resolution
#pragma once

#include <cstdint>

namespace blankpage::prepare {

// Tiles start at margin + k * tileWidth across (k < columns) and margin + k *
// tileHeight down (k < rows); a tile is cut at the image's edge, so tile
// (column, row) covers [x, x + TileWidthAt(column)) by [y, y + TileHeightAt(row)).
struct DetectorTiles {
    std::int32_t width = 0, height = 0;  // the page's
    std::int32_t margin = 0;
    std::int32_t tileWidth = 0, tileHeight = 0;
    std::int32_t columns = 0, rows = 0;  // 0 for a page without pixels

    std::int32_t XOf(std::int32_t column) const { return margin + column * tileWidth; }
    std::int32_t YOf(std::int32_t row) const { return margin + row * tileHeight; }
    std::int32_t TileWidthAt(std::int32_t column) const;
    std::int32_t TileHeightAt(std::int32_t row) const;
};

// The grid the detector walks on a page of width x height pixels whose
// record carries resolution (read, as the detector reads it, as a signed
// value; below 12 taken as 300). Sizes are at most 2^31 - 1.
DetectorTiles DetectorTilesOf(std::int32_t width, std::int32_t height, std::uint32_t resolution);

}  // namespace blankpage::prepare
