// FaintPaperOf; StretchFaintMarks: each row of tiles counted into one histogram per column
// of tiles, each tile's mode taken from it, then its rows stretched.
#include "host/prepare/faint_marks.h"

#include "host/prepare/prepare_kernels.h"

#include <array>
#include <climits>
#include <cstddef>
#include <new>
#include <vector>

namespace blankpage::prepare {

namespace {

using Histogram = std::array<std::uint32_t, 256>;

// The most frequent level, the brightest of a tie (the detector's mode).
int ModeOf(const Histogram& counts) {
    std::uint32_t highest = 0;
    for (std::uint32_t count : counts) highest = highest < count ? count : highest;
    int mode = 255;
    while (counts[static_cast<std::size_t>(mode)] != highest) --mode;
    return mode;
}

void CountInto(const std::uint8_t* pixels, std::int32_t count, Histogram& counts) {
    for (std::int32_t i = 0; i < count; ++i) ++counts[pixels[i]];
}

}  // namespace

PaperEstimate FaintPaperOf(const GrayImage& image) {
    if (image.height <= kFaintPaperRows) return EstimatePaper(image);
    const std::int64_t step = (std::int64_t{image.height} + kFaintPaperRows - 1) / kFaintPaperRows;
    const std::int64_t stride = std::int64_t{image.stride} * step;
    if (stride > INT32_MAX) return EstimatePaper(image);
    // Every step-th row, as an image of those rows alone.
    const GrayImage sampled{image.pixels, image.width, static_cast<std::int32_t>((image.height - 1) / step + 1),
                            static_cast<std::int32_t>(stride), image.resolution};
    return EstimatePaper(sampled);
}

page::Status StretchFaintMarks(std::uint8_t* pixels, const DetectorTiles& tiles, std::uint8_t pagePaper, int depth,
                               FaintStretch* stretch) {
    *stretch = FaintStretch{};
    FaintStretch& result = *stretch;
    std::vector<Histogram> counts;
    std::vector<int> modes;
    try {
        counts.resize(static_cast<std::size_t>(tiles.columns));
        modes.resize(static_cast<std::size_t>(tiles.columns));
    } catch (const std::bad_alloc&) {
        return page::Status(page::Failure::OutOfMemory, "memory full while stretching the faint marks");
    }
    const std::int32_t width = tiles.width, height = tiles.height;
    auto row = [&](std::int32_t y) { return pixels + static_cast<std::ptrdiff_t>(y) * width; };
    // The page's own paper stretches what no tile covers; a page of dark paper keeps it.
    const bool stretchesMargins = pagePaper >= kLowestPaperMode;
    auto stretchMargin = [&](std::int32_t y, std::int32_t first, std::int32_t end) {
        if (stretchesMargins && end > first)
            result.pixelsChanged += prepare_kernels::StretchFaint(row(y) + first, end - first, pagePaper, depth);
    };
    auto stretchSpan = [&](std::int32_t y, std::int32_t first, std::int32_t end, std::uint8_t paper) {
        if (end > first)
            result.pixelsChanged += prepare_kernels::StretchFaint(row(y) + first, end - first, paper, depth);
    };
    // Rows no tile covers: above the first row of tiles and below the last.
    const std::int32_t tilesTop = tiles.rows > 0 ? tiles.YOf(0) : height;
    const std::int32_t tilesBottom = tiles.rows > 0 ? tiles.YOf(tiles.rows - 1) + tiles.TileHeightAt(tiles.rows - 1)
                                                    : height;
    for (std::int32_t y = 0; y < tilesTop; ++y) stretchMargin(y, 0, width);
    for (std::int32_t y = tilesBottom; y < height; ++y) stretchMargin(y, 0, width);
    if (tiles.rows == 0 || tiles.columns == 0) return {};

    const std::int32_t tilesLeft = tiles.XOf(0);
    const std::int32_t tilesRight = tiles.XOf(tiles.columns - 1) + tiles.TileWidthAt(tiles.columns - 1);
    for (std::int32_t tileRow = 0; tileRow < tiles.rows; ++tileRow) {
        const std::int32_t top = tiles.YOf(tileRow), bottom = top + tiles.TileHeightAt(tileRow);
        // Each tile's histogram, then its mode.
        for (Histogram& histogram : counts) histogram.fill(0);
        for (std::int32_t y = top; y < bottom; ++y)
            for (std::int32_t column = 0; column < tiles.columns; ++column)
                CountInto(row(y) + tiles.XOf(column), tiles.TileWidthAt(column),
                          counts[static_cast<std::size_t>(column)]);
        for (std::int32_t column = 0; column < tiles.columns; ++column) {
            const std::size_t c = static_cast<std::size_t>(column);
            modes[c] = ModeOf(counts[c]);
            if (modes[c] < kLowestPaperMode) continue;
            const std::uint64_t tilePixels = static_cast<std::uint64_t>(tiles.TileWidthAt(column)) *
                                             static_cast<std::uint64_t>(bottom - top);
            std::uint64_t faint = 0;
            for (int level = 0; level <= modes[c] - depth; ++level) faint += counts[c][static_cast<std::size_t>(level)];
            result.markTiles += HoldsFaintMarks(faint, tilePixels) ? 1 : 0;
        }
        // The rows stretched: the tiles against their modes, the margins beside them against the page's paper.
        for (std::int32_t y = top; y < bottom; ++y) {
            stretchMargin(y, 0, tilesLeft);
            for (std::int32_t column = 0; column < tiles.columns; ++column) {
                const int mode = modes[static_cast<std::size_t>(column)];
                if (mode < kLowestPaperMode) continue;
                const std::int32_t x = tiles.XOf(column);
                stretchSpan(y, x, x + tiles.TileWidthAt(column), static_cast<std::uint8_t>(mode));
            }
            stretchMargin(y, tilesRight, width);
        }
    }
    return {};
}

}  // namespace blankpage::prepare
