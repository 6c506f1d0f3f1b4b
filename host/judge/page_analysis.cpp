// PageAnalysis, GrayPixelsOf, the runs of the module's scan and the count
// of faint marks.
#include "host/judge/page_analysis.h"

#include "bitmap/gray_conversion.h"
#include "host/judge/page_evidence.h"
#include "host/prepare/faint_marks.h"
#include "host/prepare/paper_level.h"
#include "host/prepare/prepare_kernels.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <new>

namespace blankpage::judge {

namespace {

// What the visitor of one scan collects.
struct Collector {
    PageAnalysis* analysis;
    bool settledOnly;
    std::int64_t contentTiles = 0;
    bool stopped = false;
    bool outOfMemory = false;  // a tile could not be kept: the scan was asked to stop
};

// Keeps the tile; in a settled scan asks for no more once the uncertain
// rule is decided without the tiles to come: a content tile away from the
// grid's edge, or more content tiles than the rule allows.
int32_t KeepTile(const KtoTileReport* tile, void* context) {
    auto* collector = static_cast<Collector*>(context);
    PageAnalysis& analysis = *collector->analysis;
    // No exception may cross the module's C entry.
    try {
        analysis.tiles.push_back(*tile);
    } catch (const std::bad_alloc&) {
        collector->outOfMemory = true;
        return 1;
    }
    if (!collector->settledOnly || tile->blank != 0) return 0;
    ++collector->contentTiles;
    collector->stopped = !analysis.OnGridEdge(*tile) || collector->contentTiles > kMostUncertainContentTiles;
    return collector->stopped ? 1 : 0;
}

}  // namespace

std::size_t PageAnalysis::DecidingIndex() const {
    for (std::size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].blank == 0) return i;
    return kNone;
}

std::size_t PageAnalysis::TilesJudged() const {
    const std::size_t deciding = DecidingIndex();
    return deciding == kNone ? tiles.size() : deciding + 1;
}

bool PageAnalysis::OnGridEdge(const KtoTileReport& tile) const {
    if (grid.tileWidth <= 0 || grid.tileHeight <= 0) return false;
    const std::int32_t column = (tile.x - grid.margin) / grid.tileWidth;
    const std::int32_t row = (tile.y - grid.margin) / grid.tileHeight;
    return column == 0 || row == 0 || column == grid.columns - 1 || row == grid.rows - 1;
}

GrayPixelsOf::GrayPixelsOf(const BitmapData& record) {
    if (record.format == kFormatGray) {
        gray_ = &record;
        return;
    }
    copy_.reset(ConvertToGray(&record));
    gray_ = copy_.get();
}

page::Status AnalyzeGray(KtoAnalyzePageTilesFunction analyze, const BitmapData& gray, AnalysisDepth depth,
                         PageAnalysis* analysis) {
    constexpr std::uint32_t kLargest = std::numeric_limits<std::int32_t>::max();
    if (gray.width > kLargest || gray.height > kLargest || gray.stride > kLargest || !gray.HasReadablePixels())
        return page::Status(page::Failure::Input, "the page is too large for the module's analysis");
    *analysis = PageAnalysis{};
    // The detector reads the resolution as the signed value of its bits.
    const auto resolution = static_cast<std::int32_t>(gray.resolution);
    analysis->resolution = resolution < 12 ? 300 : resolution;
    Collector collector{analysis, depth == AnalysisDepth::Settled};
    analysis->verdict = analyze(gray.pixels, static_cast<std::int32_t>(gray.width),
                                static_cast<std::int32_t>(gray.height), static_cast<std::int32_t>(gray.stride),
                                resolution, KTO_SCAN_ALL_TILES, &analysis->grid, KeepTile, &collector);
    if (analysis->verdict < 0) return page::Status(page::Failure::Input, "the module refused to analyse the page");
    if (collector.outOfMemory)
        return page::Status(page::Failure::OutOfMemory, "out of memory for the tiles of the page's analysis");
    analysis->complete = static_cast<std::int64_t>(analysis->tiles.size()) == analysis->TileCount();
    try {
        analysis->faint = FindFaintMarks(gray, *analysis);
    } catch (const std::bad_alloc&) {
        return page::Status(page::Failure::OutOfMemory, "out of memory for the count of the page's faint marks");
    }
    return {};
}

FaintMarks FindFaintMarks(const BitmapData& gray, const PageAnalysis& analysis) {
    FaintMarks faint;
    const KtoTileGrid& grid = analysis.grid;
    if (analysis.verdict != 1 || !analysis.complete || analysis.tiles.empty() || grid.columns <= 0) return faint;
    const prepare::GrayImage image{gray.pixels, static_cast<std::int32_t>(gray.width),
                                   static_cast<std::int32_t>(gray.height), static_cast<std::int32_t>(gray.stride),
                                   prepare::GeometryResolution(gray.resolution)};
    const prepare::PaperEstimate paper = prepare::FaintPaperOf(image);
    if (!paper.found) return faint;
    faint.looked = true;
    faint.depth = prepare::FaintDepth(paper.spread);
    faint.paperLevel = paper.level;
    // Each row of tiles row by row, in page order: every pixel of the row's
    // span compared with its own tile's level (its mode less D) and counted
    // in its column, one byte a column, for at most 255 rows at a time; the
    // columns then summed tile by tile. Tiles of a mode below 160 hold none.
    const auto columns = static_cast<std::size_t>(grid.columns);
    const std::int32_t left = analysis.tiles[0].x;
    const KtoTileReport& last = analysis.tiles[columns - 1];
    const auto span = static_cast<std::size_t>(last.x + last.width - left);
    std::vector<std::uint8_t> highest(span), columnCounts(span);
    std::vector<std::uint64_t> counts(columns);
    constexpr std::int32_t kRowsPerCount = 255;
    std::uint64_t bestPixels = 0, bestArea = 1;  // the largest share so far: bestPixels / bestArea
    for (std::size_t first = 0; first + columns <= analysis.tiles.size(); first += columns) {
        const KtoTileReport& leader = analysis.tiles[first];
        for (std::size_t c = 0; c < columns; ++c) {
            const KtoTileReport& tile = analysis.tiles[first + c];
            const int level = tile.mode >= prepare::kLowestPaperMode ? tile.mode - faint.depth : 0;
            std::fill_n(highest.begin() + (tile.x - left), tile.width, static_cast<std::uint8_t>(level));
        }
        std::fill(counts.begin(), counts.end(), 0);
        for (std::int32_t top = leader.y; top < leader.y + leader.height; top += kRowsPerCount) {
            const std::int32_t bottom = std::min(top + kRowsPerCount, leader.y + leader.height);
            std::fill(columnCounts.begin(), columnCounts.end(), 0);
            for (std::int32_t y = top; y < bottom; ++y)
                prepare::prepare_kernels::AddAtOrBelow(image.Row(y) + left, highest.data(), columnCounts.data(),
                                                       static_cast<std::int32_t>(span));
            for (std::size_t c = 0; c < columns; ++c) {
                const KtoTileReport& tile = analysis.tiles[first + c];
                const auto from = columnCounts.begin() + (tile.x - left);
                counts[c] += std::accumulate(from, from + tile.width, std::uint64_t{0});
            }
        }
        for (std::size_t c = 0; c < columns; ++c) {
            const KtoTileReport& tile = analysis.tiles[first + c];
            const std::uint64_t area = static_cast<std::uint64_t>(tile.width) * static_cast<std::uint64_t>(tile.height);
            if (tile.mode < prepare::kLowestPaperMode || !prepare::HoldsFaintMarks(counts[c], area)) continue;
            ++faint.tiles;
            if (counts[c] * bestArea <= bestPixels * area) continue;
            bestPixels = counts[c];
            bestArea = area;
            faint.index = first + c;
            faint.pixels = static_cast<std::uint32_t>(counts[c]);
        }
    }
    if (faint.tiles == 0) return faint;
    // How far below the paper the strongest tile's marks lie, from their levels' sum.
    const KtoTileReport& best = analysis.tiles[faint.index];
    std::uint64_t sum = 0, found = 0;
    for (std::int32_t y = best.y; y < best.y + best.height; ++y)
        found += prepare::prepare_kernels::CountAtOrBelow(image.Row(y) + best.x, best.width,
                                                          static_cast<std::uint8_t>(best.mode - faint.depth), &sum);
    faint.levelsBelowPaper = static_cast<double>(best.mode) - static_cast<double>(sum) / static_cast<double>(found);
    return faint;
}

page::Status AnalyzeRecord(KtoAnalyzePageTilesFunction analyze, const BitmapData& record, AnalysisDepth depth,
                           PageAnalysis* analysis) {
    const GrayPixelsOf gray(record);
    if (gray.Get() == nullptr)
        return page::Status(page::Failure::Input,
                            "cannot make the gray copy of the page (memory full, or no readable pixels)");
    return AnalyzeGray(analyze, *gray.Get(), depth, analysis);
}

}  // namespace blankpage::judge
