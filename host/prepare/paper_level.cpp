// The paper estimate: whole-page and per-block histograms of sampled rows,
// of gray rows or of packed black-and-white ones.
#include "host/prepare/paper_level.h"

#include "host/prepare/black_white_kernels.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace blankpage::prepare {

namespace {

constexpr std::int32_t kSampledRows = 256;
constexpr int kBlocksPerSide = 4;
constexpr int kSmoothing = 4;         // levels either side of a level in the mode's window
constexpr int kLeastDarkMargin = 16;  // "clearly darker": at least this far below the paper
constexpr int kMostDarkMargin = 40;
constexpr int kBlockTolerance = 8;  // a block's paper within 8 + 2 * spread of the page's
constexpr double kLeastPaperBlocks = 0.75;
constexpr int kLeastLightMargin = 24;  // "clearly lighter": this far above the paper, or 3 spreads
constexpr double kMostLightFraction = 0.005;

using Histogram = std::array<std::uint32_t, 256>;

// The level whose window of 2 * kSmoothing + 1 levels holds the most pixels
// (the brightest of a tie), refined to the mean level inside that window.
int SmoothedMode(const Histogram& counts) {
    // The strict comparison on a scan from 255 downwards keeps the brightest of equal windows. An
    // empty histogram never beats 0 and yields 255.
    std::uint64_t best = 0;
    int centre = 255;
    for (int level = 255; level >= 0; --level) {
        std::uint64_t window = 0;
        for (int k = std::max(0, level - kSmoothing); k <= std::min(255, level + kSmoothing); ++k) window += counts[k];
        if (window > best) {
            best = window;
            centre = level;
        }
    }
    if (best == 0) return centre;
    std::uint64_t weighted = 0;
    for (int k = std::max(0, centre - kSmoothing); k <= std::min(255, centre + kSmoothing); ++k)
        weighted += std::uint64_t{counts[k]} * static_cast<std::uint64_t>(k);
    // Adding best / 2 rounds the mean to the nearest level. With 10 pixels at 200 and 30 at 204,
    // the window around 204 holds all 40 and the result is 8120 / 40 = 203.
    return static_cast<int>((weighted + best / 2) / best);
}

using BlockHistograms = std::array<Histogram, kBlocksPerSide * kBlocksPerSide>;

// The histograms of the 4 x 4 blocks of a width x height page over its
// sampled rows: count(y, first, end, counts) adds the levels of pixels
// first..end-1 of row y to counts.
template <typename CountLevels>
BlockHistograms SampleBlocks(std::int32_t width, std::int32_t height, CountLevels count) {
    const int blockColumns = std::min<std::int32_t>(kBlocksPerSide, width);
    const int blockRows = std::min<std::int32_t>(kBlocksPerSide, height);
    BlockHistograms blocks{};
    const std::int32_t rowStep = std::max<std::int32_t>(1, (height + kSampledRows - 1) / kSampledRows);
    for (std::int32_t y = 0; y < height; y += rowStep) {
        const int blockRow = static_cast<int>(std::int64_t{y} * blockRows / height);
        for (int column = 0; column < blockColumns; ++column) {
            const auto first = static_cast<std::int32_t>(std::int64_t{width} * column / blockColumns);
            const auto end = static_cast<std::int32_t>(std::int64_t{width} * (column + 1) / blockColumns);
            count(y, first, end, blocks[static_cast<std::size_t>(blockRow * kBlocksPerSide + column)]);
        }
    }
    return blocks;
}

PaperEstimate PaperOfBlocks(const BlockHistograms& blocks) {
    PaperEstimate paper;
    Histogram page{};
    for (const Histogram& block : blocks)
        for (int level = 0; level < 256; ++level) page[level] += block[level];
    std::uint64_t total = 0;
    for (std::uint32_t count : page) total += count;

    const int level = SmoothedMode(page);
    paper.level = static_cast<std::uint8_t>(level);
    int spread = 0;
    std::uint64_t within = page[level];
    while (2 * within < total && spread < 255) {
        ++spread;
        if (level - spread >= 0) within += page[level - spread];
        if (level + spread <= 255) within += page[level + spread];
    }
    paper.spread = static_cast<std::uint8_t>(2 * within >= total ? spread : 255);
    paper.found = level >= kDarkestPaper && paper.spread <= kWidestPaperSpread;
    const int margin = std::max(kLeastDarkMargin, std::min(kMostDarkMargin, 3 * int{paper.spread}));
    paper.darkBelow = static_cast<std::uint8_t>(std::max(0, level - margin));
    if (!paper.found) return paper;

    int blocksSampled = 0, paperBlocks = 0;
    for (const Histogram& block : blocks) {
        std::uint64_t count = 0;
        for (std::uint32_t c : block) count += c;
        if (count == 0) continue;
        ++blocksSampled;
        if (std::abs(SmoothedMode(block) - level) <= kBlockTolerance + 2 * paper.spread) ++paperBlocks;
    }
    const int lightFrom = level + std::max(kLeastLightMargin, 3 * int{paper.spread});
    std::uint64_t lighter = 0;
    for (int k = lightFrom + 1; k <= 255; ++k) lighter += page[k];
    paper.uniform = paperBlocks >= kLeastPaperBlocks * blocksSampled &&
                    static_cast<double>(lighter) < kMostLightFraction * static_cast<double>(total);
    return paper;
}

}  // namespace

PaperEstimate EstimatePaper(const GrayImage& image) {
    if (image.width <= 0 || image.height <= 0) return PaperEstimate{};
    return PaperOfBlocks(SampleBlocks(
        image.width, image.height, [&image](std::int32_t y, std::int32_t first, std::int32_t end, Histogram& counts) {
            const std::uint8_t* row = image.Row(y);
            for (std::int32_t x = first; x < end; ++x) ++counts[row[x]];
        }));
}

PaperEstimate EstimatePaperBlackWhite(const std::uint8_t* bits, std::size_t stride, std::int32_t width,
                                      std::int32_t height) {
    if (width <= 0 || height <= 0) return PaperEstimate{};
    return PaperOfBlocks(SampleBlocks(
        width, height, [bits, stride](std::int32_t y, std::int32_t first, std::int32_t end, Histogram& counts) {
            const std::uint32_t white =
                black_white_kernels::CountWhitePixels(bits + static_cast<std::size_t>(y) * stride, first, end);
            counts[255] += white;
            counts[0] += static_cast<std::uint32_t>(end - first) - white;
        }));
}

}  // namespace blankpage::prepare
