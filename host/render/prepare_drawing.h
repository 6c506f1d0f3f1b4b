// --explain with --prepare: the regions page preparation painted, framed on
// the explanation picture in the colour of their step.
//
//   DrawPreparedRegions   frame every region painted on a picture of the page
//   PreparedRegionColour  the frame colour of a step
#pragma once

#include "host/prepare/prepare_page.h"
#include "host/render/explain.h"

#include <cstdint>
#include <vector>

namespace blankpage::render {

// holes magenta (255, 0, 255), borders orange (255, 140, 0), margins azure
// (0, 150, 255); colours no other part of the picture uses.
Rgb PreparedRegionColour(prepare::PrepareStep step);

// Frames each region (boxes in page pixels of a page of pageWidth x
// pageHeight) on the page part of picture, a scaled copy of that page: two
// picture pixels thick, a region smaller than that filled. An indexed
// picture gets the frame colours added to its palette (while it has room).
// Regions outside the page are clipped; a page of no pixels draws nothing.
void DrawPreparedRegions(Picture* picture, std::uint32_t pageWidth, std::uint32_t pageHeight,
                         const std::vector<prepare::PaintedRegion>& regions);

}  // namespace blankpage::render
