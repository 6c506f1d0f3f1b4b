// DrawPreparedRegions: page boxes scaled to the picture and framed.
#include "host/run/prepare_drawing.h"

#include <algorithm>

namespace {

// Draws a coloured frame on the picture for each region in the report, leaving the pixels inside
// it as they were. Each box is cut to the page, scaled to picture coordinates and then drawn in
// the colour of its step. Regions are drawn in report order, so a later frame covers an earlier
// one where they cross.
constexpr std::int64_t kFrameThickness = 2;  // picture pixels

// The picture coordinate of page coordinate at, for a side of pageSide
// page pixels and pictureSide picture pixels.
std::int64_t Scaled(std::int64_t at, std::uint32_t pageSide, std::uint32_t pictureSide) {
    // Multiplying before dividing keeps the precision: 1000 on a page side of 2480 and a picture
    // side of 620 gives 250. The division drops the fraction, and pageSide must not be zero.
    return at * static_cast<std::int64_t>(pictureSide) / static_cast<std::int64_t>(pageSide);
}

}  // namespace

RegionColour PreparedRegionColour(PrepareStep step) {
    switch (step) {
        case PrepareStep::Holes: return RegionColour{255, 0, 255};
        case PrepareStep::Borders: return RegionColour{255, 140, 0};
        case PrepareStep::Margins: return RegionColour{0, 150, 255};
        case PrepareStep::Paper:
        case PrepareStep::ShowThrough: break;  // the whole page: no region
    }
    return RegionColour{255, 255, 0};
}

void DrawPreparedRegions(Picture* picture, std::uint32_t pageWidth, std::uint32_t pageHeight,
                         const PrepareReport& report) {
    // A zero page side would divide by zero in Scaled, and a zero picture side leaves no last
    // pixel to clamp to.
    if (pageWidth == 0 || pageHeight == 0 || picture->width == 0 || picture->height == 0) return;
    const std::int64_t lastX = picture->width - 1, lastY = picture->height - 1;
    for (const PaintedRegion& region : report.regions) {
        if (region.width <= 0 || region.height <= 0) continue;
        const std::int64_t x0 = std::clamp<std::int64_t>(region.x, 0, pageWidth - 1);
        const std::int64_t y0 = std::clamp<std::int64_t>(region.y, 0, pageHeight - 1);
        // The sum is made in 64 bits so that a large position plus width cannot overflow. With x
        // -30 and width 50 the box runs from 0 to 20, the end being exclusive.
        const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t{region.x} + region.width, 1, pageWidth);
        const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t{region.y} + region.height, 1, pageHeight);
        if (x1 <= x0 || y1 <= y0) continue;
        const std::int64_t left = std::min(Scaled(x0, pageWidth, picture->width), lastX);
        const std::int64_t top = std::min(Scaled(y0, pageHeight, picture->height), lastY);
        // Subtracting 1 turns the exclusive end into the last pixel drawn, and clamping to left
        // keeps a tiny region visible. At 2480 to 620, x 1001 and width 2 give left 250 and an end
        // of 249, which is raised to 250.
        const std::int64_t right = std::clamp(Scaled(x1, pageWidth, picture->width) - 1, left, lastX);
        const std::int64_t bottom = std::clamp(Scaled(y1, pageHeight, picture->height) - 1, top, lastY);
        const RegionColour colour = PreparedRegionColour(region.step);
        for (std::int64_t y = top; y <= bottom; ++y)
            for (std::int64_t x = left; x <= right; ++x) {
                // With left 0 and right 9, columns 0, 1, 8 and 9 belong to the frame. A box up to
                // four pixels wide or high is filled completely.
                const bool frame = x - left < kFrameThickness || right - x < kFrameThickness ||
                                   y - top < kFrameThickness || bottom - y < kFrameThickness;
                if (!frame) continue;
                std::uint8_t* out = picture->rgb.data() + (static_cast<std::size_t>(y) * picture->width + x) * 3;
                out[0] = colour.r;
                out[1] = colour.g;
                out[2] = colour.b;
            }
    }
}
