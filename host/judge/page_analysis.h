// The module's tile scan of one page, as the host keeps it: the grid and the
// tiles reported by kto_analyze_page_tiles, run on the page's gray pixels.
//
//   PageAnalysis      the verdict, the grid, the tiles in scan order
//   AnalysisDepth     every tile, or only as far as the evidence needs
//   GrayPixelsOf      the page's gray pixels: the record itself, or a gray copy
//   AnalyzeRecord     run the module's scan on a record
//
// Records that are not gray are converted with the bitmap library's
// ConvertToGray, the conversion IsBlankPage applies before it judges, so
// the scan sees the levels the module judged.
#pragma once

#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "bitmap/bitmap_data.h"
#include "host/page/scan_page.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::judge {

struct PageAnalysis {
    std::int32_t verdict = -1;  // 1 blank, 0 not blank (the detector's)
    KtoTileGrid grid{};
    std::vector<KtoTileReport> tiles;  // in scan order
    bool complete = false;             // every tile of the grid is in tiles
    std::int32_t resolution = 300;     // dots per inch the detector took (below 12: 300)

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Tiles of the grid: columns x rows.
    std::int64_t TileCount() const { return std::int64_t{grid.columns} * grid.rows; }
    // The index of the first tile that is not blank (the detector's deciding
    // tile), or kNone.
    std::size_t DecidingIndex() const;
    const KtoTileReport* DecidingTile() const {
        const std::size_t index = DecidingIndex();
        return index == kNone ? nullptr : &tiles[index];
    }
    // The tiles the detector's own scan judged: up to the deciding one, or all.
    std::size_t TilesJudged() const;
    // Whether tile lies in the outermost row or column of the grid.
    bool OnGridEdge(const KtoTileReport& tile) const;
};

// How far the scan goes. Settled stops once the evidence is known but for
// the count of content tiles: at the deciding tile unless the uncertain rule
// (PageEvidence) still depends on the tiles after it. AllTiles reports every
// tile, for content_tiles and the pictures.
enum class AnalysisDepth { Settled, AllTiles };

// The gray pixels of a record: the record itself when it is gray (format 5),
// else a copy made with ConvertToGray.
class GrayPixelsOf {
public:
    // Empty (Get() null) when the record cannot be converted (memory, no
    // readable pixels, a format without gray levels).
    explicit GrayPixelsOf(const BitmapData& record);
    const BitmapData* Get() const { return gray_; }
    // Whether the pixels are a copy of this object's own (the record was not gray).
    bool Owned() const { return copy_ != nullptr; }
    // Hands the copy over (null when not Owned); Get() is null afterwards.
    page::PageRecord Release() {
        gray_ = nullptr;
        return std::move(copy_);
    }

private:
    page::PageRecord copy_;
    const BitmapData* gray_ = nullptr;
};

// Runs analyze (the module's kto_analyze_page_tiles) on gray, an 8-bit gray
// record, as far as depth asks. An Input failure when the record is too
// large for the module's 32-bit sizes or the module refuses it,
// OutOfMemory when the tiles cannot be kept.
page::Status AnalyzeGray(KtoAnalyzePageTilesFunction analyze, const BitmapData& gray, AnalysisDepth depth,
                         PageAnalysis* analysis);
// AnalyzeGray on the gray pixels of record (GrayPixelsOf).
page::Status AnalyzeRecord(KtoAnalyzePageTilesFunction analyze, const BitmapData& record, AnalysisDepth depth,
                           PageAnalysis* analysis);

}  // namespace blankpage::judge
