// The tile-histogram blank-page detector.
//
// Speed: a tile row whose pixels all share one level is counted with a single
// addition; other rows are counted into four interleaved tables, so that
// neighbouring pixels of the same level do not wait on one counter. A tile
// made only of uniform rows of one level is judged without a histogram: its
// mode is that level, the threshold search finds nothing darker and runs to
// 1, and dark is 0. A tile's rows lie a whole page row apart, a pattern the
// hardware prefetcher does not follow, so each row of the next tile is
// prefetched while the current tile is counted. The threshold search skips
// the levels where no window can hold a pixel. A row of tiles whose page rows
// all hold one level over the whole width the tiles cover (blank paper after
// cleaning, a white page) is checked with long sequential reads and judged
// as uniform tiles, without walking its tiles one by one. With SSE2 or AVX2
// a tile is first read for its darkest and brightest levels: when they lie at
// most kNarrowTileSpan apart (paper and its noise, the most common tile) its
// mode alone decides it, and the kernels of narrow_tile_kernels.h count its
// few levels with vector compares instead of a histogram (see
// JudgeNarrowTile). The span check and that count have a portable, an SSE2
// and an AVX2 form; the scan is compiled once for each and the one of
// KernelInstructionSet runs. The tests hold every shortcut, in every form, to
// the plain per-pixel walk.
#include "Enhancements/kto_BlankPage/blank_page_detector.h"

#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "Enhancements/kto_BlankPage/narrow_tile_kernels.h"
#include "platform/instruction_set.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if KTO_SIMD_X86
#include <emmintrin.h>
#endif

namespace {

constexpr const char* kProgressContext = "IsBlankPage";
constexpr std::int32_t kStartPercent = 20;
constexpr std::int32_t kEndPercent = 100;

constexpr std::int32_t kTilesPerInch = 4;
constexpr std::int32_t kMarginPageTiles = 4;       // both sides at least 4 T for a margin
constexpr std::int32_t kLowestResolution = 12;     // below: empty tiles; judged as...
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
    const std::int32_t resolution = page.resolution < kLowestResolution ? kFallbackResolution : page.resolution;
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

// The last column (or row) where a tile may start on a side of size pixels:
// within the far margin, and never on the image's edge.
inline std::int64_t LastStart(std::int32_t size, std::int64_t margin) {
    return std::min<std::int64_t>(size - margin, size - 1);
}

// Tiles placed from first in steps of step while the start is at most last.
std::int32_t TilesBetween(std::int64_t first, std::int64_t last, std::int64_t step) {
    return last < first ? 0 : static_cast<std::int32_t>((last - first) / step + 1);
}

// The bytes of a span from i on, 8 at a time then one by one: true when all
// equal level.
inline bool IsTailOfLevel(const std::uint8_t* row, std::size_t i, std::size_t count, std::uint8_t level) {
    const std::uint64_t pattern = level * 0x0101010101010101ull;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + i, 8);
        if (word != pattern) return false;
    }
    for (; i < count; ++i)
        if (row[i] != level) return false;
    return true;
}

// The kernels of one instruction-set family: IsOfLevel(row, count, level) is
// true when the count bytes at row all equal level; NarrowMode(rows, &mode)
// is NarrowTileMode of that family (false: count the histogram), for tiles at
// least kNarrowWidth pixels wide (0: never).
struct PortableKernels {
    static constexpr std::size_t kNarrowWidth = 0;
    static bool IsOfLevel(const std::uint8_t* row, std::size_t count, std::uint8_t level) {
        return IsTailOfLevel(row, 0, count, level);
    }
    static bool NarrowMode(const NarrowTileRows&, std::uint8_t*) { return false; }
};

#if KTO_SIMD_X86
// Long spans are tested once per 64 bytes.
struct Sse2Kernels {
    static constexpr std::size_t kNarrowWidth = 16;
    static bool NarrowMode(const NarrowTileRows& rows, std::uint8_t* mode) { return NarrowTileModeSse2(rows, mode); }
    static bool IsOfLevel(const std::uint8_t* row, std::size_t count, std::uint8_t level) {
        std::size_t i = 0;
        const __m128i levels = _mm_set1_epi8(static_cast<char>(level));
        auto same = [&](std::size_t at) {
            return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at)), levels);
        };
        for (; i + 64 <= count; i += 64) {
            const __m128i all =
                _mm_and_si128(_mm_and_si128(same(i), same(i + 16)), _mm_and_si128(same(i + 32), same(i + 48)));
            if (_mm_movemask_epi8(all) != 0xFFFF) return false;
        }
        for (; i + 16 <= count; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, levels)) != 0xFFFF) return false;
        }
        return IsTailOfLevel(row, i, count, level);
    }
};

// SSE2's span check; tiles narrower than 32 pixels are counted with SSE2.
struct Avx2Kernels {
    static constexpr std::size_t kNarrowWidth = 16;
    static bool IsOfLevel(const std::uint8_t* row, std::size_t count, std::uint8_t level) {
        return Sse2Kernels::IsOfLevel(row, count, level);
    }
    static bool NarrowMode(const NarrowTileRows& rows, std::uint8_t* mode) {
        return rows.width >= 32 ? NarrowTileModeAvx2(rows, mode) : NarrowTileModeSse2(rows, mode);
    }
};
#endif

// True when the rows [y, y + rows) hold only the level of their first pixel
// in the columns [x, x + count); level receives it.
template <typename Kernels>
bool IsBandOfOneLevel(const GrayPage& page, std::int64_t y, std::int64_t rows, std::int64_t x, std::size_t count,
                      std::uint8_t& level) {
    const std::uint8_t* first = page.pixels + static_cast<std::ptrdiff_t>(y) * page.stride + x;
    level = first[0];
    for (std::int64_t r = 0; r < rows; ++r)
        if (!Kernels::IsOfLevel(first + static_cast<std::ptrdiff_t>(r) * page.stride, count, level)) return false;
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

// The darkest level with a pixel; counts holds at least one pixel.
int DarkestLevel(const std::uint32_t (&counts)[256]) {
    int level = 0;
    while ((counts[level] | counts[level + 1] | counts[level + 2] | counts[level + 3]) == 0) level += 4;
    while (counts[level] == 0) ++level;
    return level;
}

// Judges a tile of pixelCount pixels from its histogram.
void JudgeHistogram(const std::uint32_t (&counts)[256], std::uint32_t pixelCount, TileVerdict& tile) {
    // Mode: the highest count; of a tie, the brightest level.
    std::uint32_t highest = 0;
    for (std::uint32_t count : counts) highest = std::max(highest, count);
    int mode = 255;
    while (counts[mode] != highest) --mode;
    tile.mode = static_cast<std::uint8_t>(mode);
    tile.threshold = -1;
    tile.dark = tile.bright = 0;
    if (mode < kLowestBlankMode) {
        tile.blank = false;
        return;
    }
    auto count = [&counts](int level) { return level < 0 ? 0u : counts[level]; };
    // At t <= darkest, the lower window c[t-3..t-1] holds no pixel and cannot
    // exceed the upper one: the search would only count down through them.
    const int lowestStop = std::max(kLowestThreshold, DarkestLevel(counts) + 1);
    int t = mode - kThresholdStart;
    while (t >= lowestStop) {
        const std::uint64_t below = std::uint64_t{count(t - 3)} + count(t - 2) + count(t - 1);
        const std::uint64_t above = std::uint64_t{count(t)} + count(t + 1) + count(t + 2);
        if (below > above) break;
        --t;
    }
    if (t < lowestStop) t = 1;  // run out, as the full search would
    tile.threshold = t;
    std::uint32_t dark = 0;
    for (int level = 0; level <= t; ++level) dark += counts[level];
    tile.dark = dark;
    tile.bright = pixelCount - dark;
    tile.blank = !(static_cast<double>(tile.dark) / static_cast<double>(tile.bright) > kHighestDarkRatio);
}

// The judgement of a tile whose pixels all have one level, as JudgeHistogram
// would reach it: mode that level; the search finds only empty windows below it.
// It is also the judgement of any tile whose levels lie within
// kNarrowTileSpan (30) of its darkest level d, given its mode: the search
// starts at mode - 30 <= d, where the windows below hold no pixel, and runs
// out to 1; with d > 1 (any mode of 160 or more has d >= 130) nothing is dark.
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

// Asks for the cache lines of one row of the next tile.
void PrefetchRow(const std::uint8_t* row, std::size_t count) {
    for (std::size_t offset = 0; offset < count; offset += 64) __builtin_prefetch(row + offset);
    __builtin_prefetch(row + count - 1);
}

// Judges the tile; next, when not null, is the first pixel of the tile that
// follows in scan order, nextWidth its width. tables are all zero on entry
// and left so.
template <typename Kernels>
void JudgeTile(const GrayPage& page, Histograms& tables, TileVerdict& tile, const std::uint8_t* next,
               std::size_t nextWidth) {
    const std::uint8_t* first = page.pixels + static_cast<std::ptrdiff_t>(tile.y) * page.stride + tile.x;
    const std::size_t rowPixels = static_cast<std::size_t>(tile.width);
    const std::uint8_t uniformLevel = first[0];
    bool allOneLevel = true;
    for (std::int32_t r = 0; r < tile.height; ++r) {
        const std::uint8_t* row = first + static_cast<std::ptrdiff_t>(r) * page.stride;
        if (next != nullptr) PrefetchRow(next + static_cast<std::ptrdiff_t>(r) * page.stride, nextWidth);
        if (Kernels::IsOfLevel(row, rowPixels, row[0])) {
            tables[0][row[0]] += static_cast<std::uint32_t>(rowPixels);
            allOneLevel = allOneLevel && row[0] == uniformLevel;
        } else {
            CountRow(row, rowPixels, tables);
            allOneLevel = false;
        }
    }
    const std::uint32_t pixelCount = static_cast<std::uint32_t>(rowPixels * static_cast<std::uint32_t>(tile.height));
    if (allOneLevel) {
        tables[0][uniformLevel] = 0;
        JudgeUniformTile(uniformLevel, pixelCount, tile);
        return;
    }
    std::uint32_t counts[256];
    for (int level = 0; level < 256; ++level) {
        counts[level] = tables[0][level] + tables[1][level] + tables[2][level] + tables[3][level];
        tables[0][level] = tables[1][level] = tables[2][level] = tables[3][level] = 0;
    }
    JudgeHistogram(counts, pixelCount, tile);
}

// Judges the tile as JudgeTile does; a tile whose levels lie within
// kNarrowTileSpan of its darkest is judged from its mode, counted by the
// family's narrow-tile kernel.
template <typename Kernels>
void JudgeNarrowTile(const GrayPage& page, Histograms& tables, TileVerdict& tile, const std::uint8_t* next,
                     std::size_t nextWidth) {
    const std::size_t rowPixels = static_cast<std::size_t>(tile.width);
    if (Kernels::kNarrowWidth == 0 || rowPixels < Kernels::kNarrowWidth) {
        JudgeTile<Kernels>(page, tables, tile, next, nextWidth);
        return;
    }
    const NarrowTileRows rows{page.pixels + static_cast<std::ptrdiff_t>(tile.y) * page.stride + tile.x,
                              page.stride,
                              rowPixels,
                              static_cast<std::size_t>(tile.height),
                              next,
                              nextWidth};
    std::uint8_t mode = 0;
    if (Kernels::NarrowMode(rows, &mode)) {
        JudgeUniformTile(mode, static_cast<std::uint32_t>(rowPixels * static_cast<std::uint32_t>(tile.height)), tile);
        return;
    }
    JudgeTile<Kernels>(page, tables, tile, next, nextWidth);
}

// The tile walk of AnalyzePage with the kernels of one family.
template <typename Kernels>
bool ScanTiles(const GrayPage& page, TileObserver* observer) {
    const TileGrid grid = MakeTileGrid(page);
    const std::int64_t lastY = LastStart(page.height, grid.margin);
    const std::int64_t lastX = LastStart(page.width, grid.margin);
    // The columns the tiles of one row cover; every page with pixels has a tile.
    const std::int64_t columns = TilesBetween(grid.margin, lastX, grid.tileWidth);
    const std::int64_t coveredEnd = std::min<std::int64_t>(grid.margin + columns * grid.tileWidth, page.width);
    const std::size_t covered = static_cast<std::size_t>(coveredEnd - grid.margin);
    Histograms tables = {};
    for (std::int64_t y = grid.margin; y <= lastY; y += grid.tileHeight) {
        const std::int64_t bandHeight = std::min(grid.tileHeight, page.height - y);
        std::uint8_t bandLevel = 0;
        const bool bandOfOneLevel = IsBandOfOneLevel<Kernels>(page, y, bandHeight, grid.margin, covered, bandLevel);
        for (std::int64_t x = grid.margin; x <= lastX; x += grid.tileWidth) {
            TileVerdict tile{};
            tile.x = static_cast<std::int32_t>(x);
            tile.y = static_cast<std::int32_t>(y);
            tile.width = static_cast<std::int32_t>(std::min(grid.tileWidth, page.width - x));
            tile.height = static_cast<std::int32_t>(bandHeight);
            if (bandOfOneLevel) {
                JudgeUniformTile(bandLevel,
                                 static_cast<std::uint32_t>(tile.width) * static_cast<std::uint32_t>(tile.height),
                                 tile);
            } else {
                // The next tile of the same row of tiles has the same rows.
                const std::int64_t nextX = x + grid.tileWidth;
                const bool hasNext = nextX <= lastX;
                const std::uint8_t* next = hasNext ? page.pixels + static_cast<std::ptrdiff_t>(y) * page.stride + nextX
                                                   : nullptr;
                const std::size_t nextWidth =
                    hasNext ? static_cast<std::size_t>(std::min(grid.tileWidth, page.width - nextX)) : 0;
                JudgeNarrowTile<Kernels>(page, tables, tile, next, nextWidth);
            }
            if (observer != nullptr) observer->OnTile(tile);
            if (!tile.blank) return false;
        }
    }
    return true;
}

}  // namespace

TileLayout LayoutTiles(const GrayPage& page) {
    TileLayout layout{};
    if (page.width <= 0 || page.height <= 0) return layout;
    const TileGrid grid = MakeTileGrid(page);
    layout.margin = static_cast<std::int32_t>(grid.margin);
    layout.tileWidth = static_cast<std::int32_t>(grid.tileWidth);
    layout.tileHeight = static_cast<std::int32_t>(grid.tileHeight);
    layout.columns = TilesBetween(grid.margin, LastStart(page.width, grid.margin), grid.tileWidth);
    layout.rows = TilesBetween(grid.margin, LastStart(page.height, grid.margin), grid.tileHeight);
    return layout;
}

bool AnalyzePage(const GrayPage& page, TileObserver* observer) {
    if (page.width <= 0 || page.height <= 0) return true;
#if KTO_SIMD_X86
    const platform::InstructionSet family = platform::KernelInstructionSet();
    if (family >= platform::InstructionSet::Avx2) return ScanTiles<Avx2Kernels>(page, observer);
    if (family >= platform::InstructionSet::Sse2) return ScanTiles<Sse2Kernels>(page, observer);
#endif
    return ScanTiles<PortableKernels>(page, observer);
}

namespace blank_page_detail {

bool ReportStart(lua_State* L) { return ReportProgress(L, kProgressContext, kStartPercent); }

void ReportEnd(lua_State* L) { ReportProgress(L, kProgressContext, kEndPercent); }

}  // namespace blank_page_detail

bool DetectBlankPage(lua_State* L, const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                     std::int32_t stride, std::int32_t resolution) {
    const GrayPage page{pixels, width, height, stride, resolution};
    return DetectBlankPageOf(L, [&page] { return &page; });
}
