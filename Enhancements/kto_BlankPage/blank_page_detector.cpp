// The tile-histogram blank-page detector.
//
// Speed: a tile row whose pixels all share one level is counted with a single
// addition; other rows are counted into four interleaved tables, so that
// neighbouring pixels of the same level do not wait on one counter. A tile
// made only of uniform rows of one level is judged without a histogram: its
// mode is that level, the threshold search finds nothing darker and runs to
// 1, and dark is 0. The tests hold both shortcuts to the plain per-pixel walk.
#include "Enhancements/kto_BlankPage/blank_page_detector.h"

#include "Enhancements/kto_BlankPage/engine_channel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr const char* kProgressContext = "IsBlankPage";
constexpr std::int32_t kStartPercent = 20;
constexpr std::int32_t kEndPercent = 100;

constexpr std::int32_t kTilesPerInch = 4;
constexpr std::int32_t kMarginPageTiles = 4;      // both sides at least 4 T for a margin
constexpr std::int32_t kLowestResolution = 12;    // below: empty tiles; judged as...
constexpr std::int32_t kFallbackResolution = 300;  // ...the record's default resolution
constexpr int kLowestBlankMode = 160;
constexpr int kThresholdStart = 30;
constexpr int kLowestThreshold = 2;
constexpr double kHighestDarkRatio = 0.05;

constexpr int kTables = 4;
using Histograms = std::uint32_t[kTables][256];

// The tile grid of one page.
struct TileGrid {
    std::int64_t margin;
    std::int64_t tileWidth;
    std::int64_t tileHeight;
};

TileGrid MakeTileGrid(const GrayPage& page) {
    const std::int32_t resolution =
        page.resolution < kLowestResolution ? kFallbackResolution : page.resolution;
    const std::int64_t tileSize = resolution / kTilesPerInch;
    const bool hasMargin = page.width >= kMarginPageTiles * std::int64_t{tileSize} &&
                           page.height >= kMarginPageTiles * std::int64_t{tileSize};
    TileGrid grid{};
    grid.margin = hasMargin ? tileSize : 0;
    grid.tileWidth = (page.width - 2 * grid.margin) / (page.width / tileSize + 1);
    grid.tileHeight = (page.height - 2 * grid.margin) / (page.height / tileSize + 1);
    // Never below 1 for a resolution of 12 or more and a side of at least one
    // pixel; the guard keeps the walk finite whatever the proof's premises.
    grid.tileWidth = std::max<std::int64_t>(grid.tileWidth, 1);
    grid.tileHeight = std::max<std::int64_t>(grid.tileHeight, 1);
    return grid;
}

// True when the count bytes at row all equal row[0].
bool IsUniform(const std::uint8_t* row, std::size_t count) {
    const std::uint64_t pattern = row[0] * 0x0101010101010101ull;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + i, 8);
        if (word != pattern) return false;
    }
    for (; i < count; ++i)
        if (row[i] != row[0]) return false;
    return true;
}

void CountRow(const std::uint8_t* row, std::size_t count, Histograms& tables) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + i, 8);  // bytes in little-endian order; order does not matter
        ++tables[0][word & 0xFF];
        ++tables[1][(word >> 8) & 0xFF];
        ++tables[2][(word >> 16) & 0xFF];
        ++tables[3][(word >> 24) & 0xFF];
        ++tables[0][(word >> 32) & 0xFF];
        ++tables[1][(word >> 40) & 0xFF];
        ++tables[2][(word >> 48) & 0xFF];
        ++tables[3][word >> 56];
    }
    for (; i < count; ++i) ++tables[i & 3][row[i]];
}

// Judges a tile from its histogram.
void JudgeHistogram(const std::uint32_t (&counts)[256], TileVerdict& tile) {
    std::uint32_t highest = 0;
    int mode = 0;
    for (int level = 255; level >= 0; --level)
        if (counts[level] > highest) {
            highest = counts[level];
            mode = level;
        }
    tile.mode = static_cast<std::uint8_t>(mode);
    tile.threshold = -1;
    tile.dark = tile.bright = 0;
    if (mode < kLowestBlankMode) {
        tile.blank = false;
        return;
    }
    auto count = [&counts](int level) { return level < 0 ? 0u : counts[level]; };
    int t = mode - kThresholdStart;
    while (t >= kLowestThreshold) {
        const std::uint64_t below = std::uint64_t{count(t - 3)} + count(t - 2) + count(t - 1);
        const std::uint64_t above = std::uint64_t{count(t)} + count(t + 1) + count(t + 2);
        if (below > above) break;
        --t;
    }
    // Run out: t is 1.
    tile.threshold = t;
    std::uint64_t dark = 0;
    std::uint64_t bright = 0;
    for (int level = 0; level <= t; ++level) dark += counts[level];
    for (int level = t + 1; level < 256; ++level) bright += counts[level];
    tile.dark = static_cast<std::uint32_t>(dark);
    tile.bright = static_cast<std::uint32_t>(bright);
    tile.blank = !(static_cast<double>(dark) / static_cast<double>(bright) > kHighestDarkRatio);
}

// The judgement of a tile whose pixels all have one level, as JudgeHistogram
// would reach it: mode that level; the search finds only empty windows below it.
void JudgeUniformTile(std::uint8_t level, std::uint32_t pixelCount, TileVerdict& tile) {
    tile.mode = level;
    if (level < kLowestBlankMode) {
        tile.threshold = -1;
        tile.dark = tile.bright = 0;
        tile.blank = false;
        return;
    }
    tile.threshold = 1;
    tile.dark = 0;
    tile.bright = pixelCount;
    tile.blank = true;
}

void JudgeTile(const GrayPage& page, Histograms& tables, TileVerdict& tile) {
    const std::uint8_t* first = page.pixels + static_cast<std::ptrdiff_t>(tile.y) * page.stride + tile.x;
    const std::size_t rowPixels = static_cast<std::size_t>(tile.width);
    const std::uint8_t uniformLevel = first[0];
    bool allOneLevel = true;
    std::memset(tables, 0, sizeof tables);
    for (std::int32_t r = 0; r < tile.height; ++r) {
        const std::uint8_t* row = first + static_cast<std::ptrdiff_t>(r) * page.stride;
        if (IsUniform(row, rowPixels)) {
            tables[0][row[0]] += static_cast<std::uint32_t>(rowPixels);
            allOneLevel = allOneLevel && row[0] == uniformLevel;
        } else {
            CountRow(row, rowPixels, tables);
            allOneLevel = false;
        }
    }
    const std::uint32_t pixelCount = static_cast<std::uint32_t>(rowPixels * static_cast<std::uint32_t>(tile.height));
    if (allOneLevel) {
        JudgeUniformTile(uniformLevel, pixelCount, tile);
        return;
    }
    std::uint32_t counts[256];
    for (int level = 0; level < 256; ++level)
        counts[level] = tables[0][level] + tables[1][level] + tables[2][level] + tables[3][level];
    JudgeHistogram(counts, tile);
}

}  // namespace

bool AnalyzePage(const GrayPage& page, TileObserver* observer) {
    if (page.width <= 0 || page.height <= 0) return true;
    const TileGrid grid = MakeTileGrid(page);
    Histograms tables;
    for (std::int64_t y = grid.margin; y <= page.height - grid.margin && y < page.height;
         y += grid.tileHeight) {
        for (std::int64_t x = grid.margin; x <= page.width - grid.margin && x < page.width;
             x += grid.tileWidth) {
            TileVerdict tile{};
            tile.x = static_cast<std::int32_t>(x);
            tile.y = static_cast<std::int32_t>(y);
            tile.width = static_cast<std::int32_t>(std::min(grid.tileWidth, page.width - x));
            tile.height = static_cast<std::int32_t>(std::min(grid.tileHeight, page.height - y));
            JudgeTile(page, tables, tile);
            if (observer != nullptr) observer->OnTile(tile);
            if (!tile.blank) return false;
        }
    }
    return true;
}

namespace blank_page_detail {

bool ReportStart(lua_State* L) { return ReportProgress(L, kProgressContext, kStartPercent); }

void ReportEnd(lua_State* L) { ReportProgress(L, kProgressContext, kEndPercent); }

}  // namespace blank_page_detail

bool DetectBlankPage(lua_State* L, const std::uint8_t* pixels, std::int32_t width,
                     std::int32_t height, std::int32_t stride, std::int32_t resolution) {
    const GrayPage page{pixels, width, height, stride, resolution};
    return DetectBlankPageOf(L, [&page] { return &page; });
}
