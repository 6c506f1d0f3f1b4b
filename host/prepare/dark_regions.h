// The dark regions the preparation paints: scanner borders and shadows
// connected to the image's edge, and punch holes near it. Both are found on
// a 1-bit mask of the pixels clearly darker than the paper, with Leptonica's
// seed fill and connected components.
//
//   DarkFrameMask   the mask of dark pixels within a depth of the image's edges
//   DarkFrameMaskBlackWhite   the same of a black-and-white page's packed rows
//   FindBorders     edge-connected dark regions that stay within a depth
//   FindHoles       round dark blobs of punch-hole size whose centre is near an edge
//   ReduceAllFourSet   a mask halved, cells set where their 2 x 2 block is
//   PixelBox        a rectangle in page pixels
#pragma once

#include "host/codec/leptonica_adapter.h"
#include "host/page/status.h"
#include "host/prepare/gray_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::prepare {

struct PixelBox {
    std::int32_t x = 0, y = 0;           // first column and row
    std::int32_t width = 0, height = 0;  // pixels
};

// A 1-bit mask of image's size: set where a pixel within depth pixels of any
// edge is below `below` (the pixels farther in stay clear). An Input
// failure (Leptonica's words) when Leptonica cannot make the mask.
page::Result<codec::PixHandle> DarkFrameMask(const GrayImage& image, std::uint8_t below, std::int32_t depth);

// The same mask of a black-and-white page (height rows of stride bytes from
// bits, packed as black_white_kernels.h says) as DarkFrameMask makes of the
// page made gray for any below from 1 to 255: its black pixels within depth
// of an edge.
page::Result<codec::PixHandle> DarkFrameMaskBlackWhite(const std::uint8_t* bits, std::size_t stride, std::int32_t width,
                                                       std::int32_t height, std::int32_t depth);

// The mask halved: a cell set where all four pixels of its 2 x 2 block are
// (mask's width and height halved, rounded down; a last odd row or column
// left out), as pixReduceRankBinary2(mask, 4, nullptr) makes it, pad bits
// clear. mask at least 2 x 2. Null when Leptonica cannot make the image.
codec::PixHandle ReduceAllFourSet(PIX* mask);

// The borders found on dark (a mask from DarkFrameMask maskDepth deep, at
// least maxDepth): the dark regions connected to the image's outermost rows
// and columns (8-connected) none of whose pixels lies maxDepth or more
// pixels from every edge; a dark region that reaches that deep (a photo at
// the edge) is left whole. boxes, when not null, receives the bounding box
// of each region, at most maxBoxes. An Input failure when Leptonica
// fails; an empty mask when there is no border.
page::Result<codec::PixHandle> FindBorders(PIX* dark, std::int32_t maskDepth, std::int32_t maxDepth,
                                           std::vector<PixelBox>* boxes, std::size_t maxBoxes);

// What makes a blob a punch hole, in millimetres.
struct HoleRule {
    double smallestDiameter = 4.0;
    double largestDiameter = 10.0;
    double diameterTolerance = 0.5;  // on either bound, for the scan's blur and rounding
    double centreDepth = 25.0;       // the centre lies at most this far from an edge
    double leastAspect = 0.8;        // the narrower side of its box over the wider
    double leastRoundness = 0.85;    // overlap with the ellipse inscribed in its box (intersection over union)
};

// The frame depth a hole search needs: centre depth plus the largest
// radius with its tolerance, in pixels at dpi.
std::int32_t HoleSearchDepth(const HoleRule& rule, std::int32_t dpi);

struct FoundHole {
    PixelBox box;              // of the blob's pixels
    double diameter = 0;       // millimetres, the mean of the box's sides
    double roundness = 0;      // as in HoleRule
    std::uint32_t pixels = 0;  // the blob's dark pixels
};

// The holes on dark (a mask from DarkFrameMask at least HoleSearchDepth
// deep): 8-connected blobs that do not touch the image's edge or the mask's
// inner limit, with the size, aspect and roundness of rule and the centre
// within its depth of an edge. An Input failure when Leptonica fails.
page::Status FindHoles(PIX* dark, const HoleRule& rule, std::int32_t dpi, std::int32_t maskDepth,
                       std::vector<FoundHole>* holes);

// Roundness of the blob in the box of mask (the overlap of its pixels with
// the ellipse inscribed in box, as intersection over union), and in *pixels
// its pixel count. box lies inside the mask.
double BlobRoundness(PIX* mask, const PixelBox& box, std::uint32_t* pixels);

}  // namespace blankpage::prepare
