// DetectorTilesOf: the detector's geometry, a quarter inch T of margin when
// both sides are at least 4 T, tiles of (side - 2 M) / (side / T + 1).
#include "host/prepare/detector_tiles.h"

#include <algorithm>

namespace blankpage::prepare {

namespace {

constexpr std::int32_t kTilesPerInch = 4;
constexpr std::int32_t kMarginPageTiles = 4;
constexpr std::int32_t kLowestResolution = 12;
constexpr std::int32_t kFallbackResolution = 300;

// Tiles placed from margin in steps of step while they start at most at
// the far margin and never on the image's edge.
std::int32_t TilesAlong(std::int32_t size, std::int64_t margin, std::int64_t step) {
    const std::int64_t last = std::min<std::int64_t>(size - margin, size - 1);
    return last < margin ? 0 : static_cast<std::int32_t>((last - margin) / step + 1);
}

}  // namespace

std::int32_t DetectorTiles::TileWidthAt(std::int32_t column) const { return std::min(tileWidth, width - XOf(column)); }

std::int32_t DetectorTiles::TileHeightAt(std::int32_t row) const { return std::min(tileHeight, height - YOf(row)); }

DetectorTiles DetectorTilesOf(std::int32_t width, std::int32_t height, std::uint32_t resolution) {
    DetectorTiles tiles;
    tiles.width = width;
    tiles.height = height;
    if (width <= 0 || height <= 0) return tiles;
    const auto signedResolution = static_cast<std::int32_t>(resolution);
    const std::int64_t tileSize = (signedResolution < kLowestResolution ? kFallbackResolution : signedResolution) /
                                  kTilesPerInch;
    const bool hasMargin = width >= kMarginPageTiles * tileSize && height >= kMarginPageTiles * tileSize;
    const std::int64_t margin = hasMargin ? tileSize : 0;
    const std::int64_t tileWidth = std::max<std::int64_t>(1, (width - 2 * margin) / (width / tileSize + 1));
    const std::int64_t tileHeight = std::max<std::int64_t>(1, (height - 2 * margin) / (height / tileSize + 1));
    tiles.margin = static_cast<std::int32_t>(margin);
    tiles.tileWidth = static_cast<std::int32_t>(tileWidth);
    tiles.tileHeight = static_cast<std::int32_t>(tileHeight);
    tiles.columns = TilesAlong(width, margin, tileWidth);
    tiles.rows = TilesAlong(height, margin, tileHeight);
    return tiles;
}

}  // namespace blankpage::prepare
