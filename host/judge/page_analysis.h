// The module's tile scan of one page, as the host keeps it: the grid and the
// tiles reported by kto_analyze_page_tiles, run on the page's gray pixels,
// and on a blank page the faint marks of its tiles.
//
//   PageAnalysis      the verdict, the grid, the tiles in scan order, the faint marks
//   FaintMarks        a blank page's tiles holding faint marks (host/prepare/faint_marks.h)
//   AnalysisDepth     every tile, or only as far as the evidence needs
//   GrayPixelsOf      the page's gray pixels: the record itself, or a gray copy
//   AnalyzeRecord     run the module's scan on a record
//   FindFaintMarks    the faint marks of an analysed blank page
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

// The faint marks of a page the detector judged blank: the tiles of its
// grid holding marks at least depth levels below the tile's mode that, were
// they dark, would make the tile content (faint_marks.h). Found by one count
// of the page's gray pixels, tile by tile against each reported mode.
struct FaintMarks {
    bool looked = false;           // the page is blank, every tile was reported, and the page shows one paper
    std::int32_t depth = 0;        // D: levels below a tile's mode (from the page's paper spread)
    std::int32_t paperLevel = -1;  // the page's paper level (paper_level.h), when looked
    std::int64_t tiles = 0;        // tiles holding faint marks
    // The one holding the largest share of them (the first of equals), when tiles > 0:
    std::size_t index = 0;        // in PageAnalysis::tiles
    std::uint32_t pixels = 0;     // its faint pixels
    double levelsBelowPaper = 0;  // how far below the tile's mode they lie, on average
};

struct PageAnalysis {
    std::int32_t verdict = -1;  // 1 blank, 0 not blank (the detector's)
    KtoTileGrid grid{};
    std::vector<KtoTileReport> tiles;  // in scan order
    bool complete = false;             // every tile of the grid is in tiles
    std::int32_t resolution = 300;     // dots per inch the detector took (below 12: 300)
    FaintMarks faint;                  // on a blank page whose tiles were all reported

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
// record, as far as depth asks, and on a blank page FindFaintMarks. An Input
// failure when the record is too large for the module's 32-bit sizes or the
// module refuses it, OutOfMemory when the tiles cannot be kept.
page::Status AnalyzeGray(KtoAnalyzePageTilesFunction analyze, const BitmapData& gray, AnalysisDepth depth,
                         PageAnalysis* analysis);
// The faint marks of analysis, made of gray (the pixels it was run on): its
// paper estimated (FaintPaperOf) and every tile's pixels counted at or
// below its mode less D. Nothing is looked for (looked false) on a page
// that is not blank, whose tiles were not all reported, or that shows no
// single paper. Cost: the paper's sample of 64 rows and one pass of vector
// compares over the tiles' pixels (on a blank A4 page at 300 dpi about
// 0.5 ms, two thirds of the module's judging).
FaintMarks FindFaintMarks(const BitmapData& gray, const PageAnalysis& analysis);
// AnalyzeGray on the gray pixels of record (GrayPixelsOf).
page::Status AnalyzeRecord(KtoAnalyzePageTilesFunction analyze, const BitmapData& record, AnalysisDepth depth,
                           PageAnalysis* analysis);

}  // namespace blankpage::judge
