// The paper's own level on a gray page: its most frequent light level, how
// widely the paper's pixels spread around it, whether one paper covers the
// page, and the level below which a pixel is clearly darker than the paper.
//
//   EstimatePaper   the estimate, from a sample of the page's rows
//   EstimatePaperBlackWhite   the same of a black-and-white page's packed rows
//   PaperEstimate   level, spread, found, uniform, dark threshold
#pragma once

#include "host/prepare/gray_image.h"

#include <cstdint>

namespace blankpage::prepare {

// Papers darker than this are taken for something else (a dark photo, a
// black page): no paper is found.
constexpr int kDarkestPaper = 80;
// The widest spread (levels either side of the paper's level holding half
// of the page's pixels) that is still one paper.
constexpr int kWidestPaperSpread = 20;

struct PaperEstimate {
    // At least half of the page's pixels lie within spread levels of level,
    // spread is at most kWidestPaperSpread, and level at least kDarkestPaper.
    bool found = false;
    // found, and the same paper shows in at least three quarters of the
    // page's 4 x 4 blocks, and hardly any pixels (under 1 in 200) are
    // clearly lighter than the paper: a page the paper step may map.
    bool uniform = false;
    std::uint8_t level = 255;  // the most frequent level: the mean of the fullest 9-level window
    std::uint8_t spread = 0;   // see found; 255 when half the page is not within 255 levels
    // Pixels below this level are clearly darker than the paper:
    // level - max(16, min(40, 3 * spread)), at least 0.
    std::uint8_t darkBelow = 0;
};

// Estimates the paper of image from up to 256 of its rows, evenly spaced.
// An image without pixels has no paper (found false).
PaperEstimate EstimatePaper(const GrayImage& image);

// The same estimate of a black-and-white page (height rows of stride bytes
// from bits, packed as black_white_kernels.h says) as EstimatePaper makes
// of the page made gray, without making it gray.
PaperEstimate EstimatePaperBlackWhite(const std::uint8_t* bits, std::size_t stride, std::int32_t width,
                                      std::int32_t height);

}  // namespace blankpage::prepare
