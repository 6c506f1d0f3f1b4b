// --explain: how the module judged one page, as data and as a picture.
//
//   AnalyzeWithModule   the module's kto_analyze_page on the page's gray pixels
//   DrawExplanation     the tile grid over a reduced copy of the page, as RGB
//
// The picture: the page reduced to at most 1200 pixels on its longer side;
// the bands the detector never reads darkened; tiles judged blank tinted
// light green; the first tile that is not blank tinted red and framed; the
// tiles after it, which the scan never reached, left as they are; tile
// borders drawn where the reduction leaves room for them.
#pragma once

#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "bitmap/bitmap_data.h"

#include <cstdint>
#include <string>
#include <vector>

struct PageAnalysis {
    int32_t verdict = -1;  // 1 blank, 0 not blank
    KtoTileGrid grid{};
    std::vector<KtoTileReport> tiles;  // in scan order; the last decided when not blank

    // The tile that ended the scan, or null when every tile was blank.
    const KtoTileReport* DecidingTile() const {
        return !tiles.empty() && tiles.back().blank == 0 ? &tiles.back() : nullptr;
    }
};

// Runs analyze (the module's kto_analyze_page) on gray, an 8-bit gray
// record. False with error set when the module refuses the page.
bool AnalyzeWithModule(KtoAnalyzePageFunction analyze, const BitmapData& gray, PageAnalysis* analysis,
                       std::string* error);

// The picture of analysis over gray.
struct Picture {
    std::uint32_t width = 0, height = 0;  // pixels
    std::uint32_t resolution = 0;         // dots per inch of the reduced copy
    std::vector<std::uint8_t> rgb;        // rows of width * 3 bytes
};
Picture DrawExplanation(const BitmapData& gray, const PageAnalysis& analysis);
