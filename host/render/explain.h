// The pictures of how the module judged a page: the explanation picture of
// --explain and --report, and the report's thumbnails.
//
//   DrawExplanation   the tile grid over the page, with a legend below it, as indexed colours
//   ExplanationPageSize  the size of its page part, to reduce the page to once (ReduceGray)
//   DrawThumbnail     the page reduced to a height, as gray (DrawThumbnailSized: to a size)
//   ExplainPalette    the colours of the explanation picture, for its readers and tests
//
// The explanation picture: the page at a scale (1: full resolution, 0.5 by
// default); the bands the detector never reads darkened; tiles judged blank
// tinted green, tiles with content tinted orange, the deciding tile tinted
// red and framed (on a blank page the tile closest to the cut, framed in
// blue); tile borders drawn where the scale leaves room for them. Below the
// page a legend on white: a swatch and a word for each of these, then the
// page's verdict and the deciding tile's facts as in the JSON evidence, its
// place in millimetres and in pixels. The text is set in Leptonica's
// bitmap font (bmfCreate), ASCII only (other bytes of a name show as '?').
// Both functions may run on several threads at once.
#pragma once

#include "bitmap/bitmap_data.h"
#include "host/judge/page_analysis.h"
#include "host/judge/page_evidence.h"
#include "host/render/reduced_gray.h"

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::render {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
};

// The fixed colours of the explanation picture.
struct ExplainPalette {
    static constexpr Rgb kBorder{90, 110, 160};      // tile borders
    static constexpr Rgb kDecidingFrame{220, 0, 0};  // the deciding tile of a page with content
    static constexpr Rgb kClosestFrame{0, 90, 220};  // the tile closest to the cut on a blank page
    static constexpr Rgb kLegendBackground{255, 255, 255};
    static constexpr Rgb kText{0, 0, 0};
    // Swatches: the tints as they look over white paper.
    static constexpr Rgb kNeverReadSwatch{159, 159, 159};
    static constexpr Rgb kBlankSwatch{191, 255, 191};
    static constexpr Rgb kContentSwatch{255, 216, 191};
    static constexpr Rgb kDecidingSwatch{255, 191, 191};
};

struct Picture {
    std::uint32_t width = 0, height = 0;          // pixels of the whole picture
    std::uint32_t pageWidth = 0, pageHeight = 0;  // the page part, at the top left; the legend below it
    std::uint32_t legendWidth = 0;                // the legend's columns, from the left edge (0: none)
    std::uint32_t resolution = 0;                 // dots per inch of the page part
    std::uint32_t channels = 1;                   // 1: gray, or indexes into palette when it has entries; 3: RGB
    std::vector<std::uint8_t> pixels;             // rows of width * channels bytes
    std::vector<Rgb> palette;                     // at most 256 colours of an indexed picture
};

// The explanation of analysis (complete: every tile reported) over gray, the
// page's gray pixels, as an indexed picture (its palette: 32 levels of each
// area's tint and the fixed colours), at scale
// (0 < scale <= 1; the page part gets at least
// one pixel a side). title heads the legend ("scan.tif page 3: blank").
// An Output failure when the legend's font cannot be had, OutOfMemory when
// memory is short.
page::Result<Picture> DrawExplanation(const BitmapData& gray, const judge::PageAnalysis& analysis,
                                      const judge::PageEvidence& evidence, const std::string& title, double scale);
// The same from reduced, gray reduced (ReduceGray) to the page part's size
// (ExplanationPageSize): the picture is the same. An Output failure when
// reduced is of another size.
page::Result<Picture> DrawExplanation(const BitmapData& gray, const ReducedGray& reduced,
                                      const judge::PageAnalysis& analysis, const judge::PageEvidence& evidence,
                                      const std::string& title, double scale);
// The size of the explanation's page part, for a page of width x height at scale.
void ExplanationPageSize(std::uint32_t width, std::uint32_t height, double scale, std::uint32_t* pageWidth,
                         std::uint32_t* pageHeight);

// gray reduced (box average) to height rows at most, keeping its shape;
// never enlarged.
Picture DrawThumbnail(const BitmapData& gray, std::uint32_t height);
// gray reduced (box average) to width x height pixels (each from 1 to
// gray's own side).
Picture DrawThumbnailSized(const BitmapData& gray, std::uint32_t width, std::uint32_t height);
// The same reduced from from, gray itself or a reduced copy of it at least
// width x height (a smaller one gives a smaller thumbnail); gray gives the
// resolution.
Picture DrawThumbnailSized(const BitmapData& gray, const GrayView& from, std::uint32_t width, std::uint32_t height);
// The size DrawThumbnail gives a page of width x height pixels (both above 0).
void ThumbnailSize(std::uint32_t width, std::uint32_t height, std::uint32_t maxHeight, std::uint32_t* thumbnailWidth,
                   std::uint32_t* thumbnailHeight);

}  // namespace blankpage::render
