// Faint marks: pencil and pale ink that lie clearly below their paper but
// above the module's dark levels (the module counts as dark only pixels 30
// or more below a tile's mode, from a rise of the histogram towards the
// dark), so a pencil note of level 215 on paper of 245 is judged blank with
// 0.0 % dark pixels. One rule, shared by the evidence (a blank page holding
// them is uncertain) and by the preparation step faint (which stretches the
// copy so that the module judges them content):
//
//   depth      D = 6 x the paper's spread (about four standard deviations of
//              its grain), at least 20 and at most 30 levels
//   paper      a tile's paper is its mode, the detector's own: the most
//              frequent level, the brightest of a tie (tiles of mode below
//              160 are content by the mode alone and hold no faint marks)
//   faint      a pixel at least D below its tile's paper: level <= mode - D
//   holds      a tile holds faint marks when, were they dark, the module's
//              own cut would make it content: 20 x faint > pixels - faint
//              (on the detector's quarter-inch tiles about 1.7 mm²)
//
// The stretch of the step, for a tile of paper L (its mode) and d = L - level:
//   d <  D / 2        255                 the paper and its grain to white
//   d <  D            255 - (d - D/2 + 1) the levels just under the paper, 254 down to 240
//   d >= D            level - max(0, L - D - 220), saturating at 0: at most 220
// which leaves no level from 221 to 239. Then, as the module's rule is
// written in blank_page_detector.h: the tile's mode becomes 255 (the mode's
// own pixels go there, and every other level of 1..254 comes from one level
// only) unless its darkest pixels (merged at 0) outnumber it; its threshold
// search starts at 225 and stops three levels above the brightest pixel at
// or below 220; so every faint pixel, and no other, is dark. A tile the
// module judged content stays content (its dark pixels lie 30 >= D below the
// mode, and stay dark), and a tile holds faint marks exactly when the
// module judges its stretched copy content.
//
//   FaintPaperOf         the paper D is taken from
//   FaintDepth / HoldsFaintMarks / FaintStretchedLevel   the rule, per page, tile and pixel
//   StretchFaintMarks    the step on a working copy, tile by tile
#pragma once

#include "host/page/status.h"
#include "host/prepare/detector_tiles.h"
#include "host/prepare/paper_level.h"

#include <cstdint>

namespace blankpage::prepare {

constexpr int kLeastFaintDepth = 20;
constexpr int kMostFaintDepth = 30;
constexpr int kFaintDepthPerSpread = 6;
// Tiles of a mode below this are content by the mode alone (the detector's).
constexpr int kLowestPaperMode = 160;
// The stretched faint marks lie at or below this level.
constexpr int kHighestStretchedMark = 220;

// The paper of image as EstimatePaper finds it on kFaintPaperRows of its
// rows, evenly spaced (from the first): the spread needs no more, and the
// evidence reads it on every blank page.
constexpr std::int32_t kFaintPaperRows = 64;
PaperEstimate FaintPaperOf(const GrayImage& image);

// D for a paper of spread levels (FaintPaperOf, paper_level.h).
inline int FaintDepth(int paperSpread) {
    const int depth = kFaintDepthPerSpread * paperSpread;
    return depth < kLeastFaintDepth ? kLeastFaintDepth : depth > kMostFaintDepth ? kMostFaintDepth : depth;
}

// Whether faint of a tile's pixels make it hold faint marks: 20 x faint >
// pixels - faint, compared exactly.
inline bool HoldsFaintMarks(std::uint64_t faint, std::uint64_t pixels) {
    return faint <= pixels && 20 * faint > pixels - faint;
}

// The stretch of one pixel of level on a tile of paper (its mode, 160..255)
// with depth (20..30): the plain reference of the step's pixel loop.
inline std::uint8_t FaintStretchedLevel(std::uint8_t level, std::uint8_t paper, int depth) {
    const int below = int{paper} - level;
    const int half = depth / 2;
    if (below < half) return 255;
    if (below < depth) return static_cast<std::uint8_t>(255 - (below - half + 1));
    const int shift = int{paper} - depth - kHighestStretchedMark;
    const int stretched = int{level} - (shift > 0 ? shift : 0);
    return static_cast<std::uint8_t>(stretched < 0 ? 0 : stretched);
}

struct FaintStretch {
    std::uint64_t pixelsChanged = 0;
    std::int64_t markTiles = 0;  // tiles that hold faint marks (and so are content once stretched)
};

// Stretches pixels (tiles.height rows of tiles.width bytes, changed in
// place) tile by tile on the detector's tiles: each tile of mode 160 or more
// against its own mode, tiles of a lower mode left as they are, and the
// pixels outside every tile against pagePaper when it is 160 or more (the
// detector never reads them; they are stretched so that the copy looks
// alike all over). depth from FaintDepth. An OutOfMemory failure when the
// histograms (one of 256 counts per column of tiles) cannot be had; the
// pixels are then unchanged.
page::Status StretchFaintMarks(std::uint8_t* pixels, const DetectorTiles& tiles, std::uint8_t pagePaper, int depth,
                               FaintStretch* stretch);

}  // namespace blankpage::prepare
