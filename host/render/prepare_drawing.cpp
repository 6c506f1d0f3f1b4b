// DrawPreparedRegions: page boxes scaled to the picture and framed.
#include "host/render/prepare_drawing.h"

#include <algorithm>

namespace blankpage::render {

namespace {

// Marks prepared regions on a picture as hollow frames, coloured by preparation step.
// DrawPreparedRegions limits each box to the page, scales its edges to the picture's page part,
// and writes the frame as RGB bytes or as a palette index, which may add a colour to the picture's
// palette.
constexpr std::int64_t kFrameThickness = 2;  // picture pixels

// The picture coordinate of page coordinate at, for a side of pageSide
// page pixels and pictureSide picture pixels.
std::int64_t Scaled(std::int64_t at, std::uint32_t pageSide, std::uint32_t pictureSide) {
    // Multiplied before dividing, in 64 bits, so only the final result is rounded down: 1000 on a
    // side of 2480 shown in 620 pixels gives 250.
    return at * static_cast<std::int64_t>(pictureSide) / static_cast<std::int64_t>(pageSide);
}

// The byte value of colour in picture's pixels: its palette index (added
// while the palette has room), or -1 when the picture cannot show it.
int PaletteIndex(Picture* picture, const Rgb& colour) {
    std::vector<Rgb>& palette = picture->palette;
    for (std::size_t i = 0; i < palette.size(); ++i)
        if (palette[i] == colour) return static_cast<int>(i);
    // Without a palette the bytes are plain gray levels and cannot show a colour; with 256
    // entries, no further index fits in a byte.
    if (palette.empty() || palette.size() >= 256) return -1;
    // Added at the end, so the indexes already in the pixels keep their colours.
    palette.push_back(colour);
    return static_cast<int>(palette.size() - 1);
}

}  // namespace

Rgb PreparedRegionColour(prepare::PrepareStep step) {
    switch (step) {
        case prepare::PrepareStep::Holes: return Rgb{255, 0, 255};
        case prepare::PrepareStep::Borders: return Rgb{255, 140, 0};
        case prepare::PrepareStep::Margins: return Rgb{0, 150, 255};
        case prepare::PrepareStep::Paper:
        case prepare::PrepareStep::ShowThrough:
        case prepare::PrepareStep::Faint: break;  // the whole page: no region
    }
    return Rgb{255, 255, 0};
}

void DrawPreparedRegions(Picture* picture, std::uint32_t pageWidth, std::uint32_t pageHeight,
                         const std::vector<prepare::PaintedRegion>& regions) {
    // The page's part of the picture, not its whole size: frames stay inside it, while the row
    // step below uses the full width.
    const std::uint32_t pictureWidth = picture->pageWidth, pictureHeight = picture->pageHeight;
    if (pageWidth == 0 || pageHeight == 0 || pictureWidth == 0 || pictureHeight == 0) return;
    const std::int64_t lastX = pictureWidth - 1, lastY = pictureHeight - 1;
    for (const prepare::PaintedRegion& region : regions) {
        if (region.width <= 0 || region.height <= 0) continue;
        const std::int64_t x0 = std::clamp<std::int64_t>(region.x, 0, pageWidth - 1);
        const std::int64_t y0 = std::clamp<std::int64_t>(region.y, 0, pageHeight - 1);
        // x1 and y1 lie one past the box, hence the range from 1 to the full side. The position is
        // widened before the addition so the sum is made in 64 bits.
        const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t{region.x} + region.width, 1, pageWidth);
        const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t{region.y} + region.height, 1, pageHeight);
        if (x1 <= x0 || y1 <= y0) continue;
        const std::int64_t left = std::min(Scaled(x0, pageWidth, pictureWidth), lastX);
        const std::int64_t top = std::min(Scaled(y0, pageHeight, pictureHeight), lastY);
        // Less 1 for the last pixel inside, but never left of left, so a tiny region still shows.
        // On a page 1000 wide drawn 100 wide, 503 to 506 both scale to 50; right would be 49 and
        // is raised to 50.
        const std::int64_t right = std::clamp(Scaled(x1, pageWidth, pictureWidth) - 1, left, lastX);
        const std::int64_t bottom = std::clamp(Scaled(y1, pageHeight, pictureHeight) - 1, top, lastY);
        const Rgb colour = PreparedRegionColour(region.step);
        // With more than one channel the 0 merely passes the test below. A colour that finds no
        // place in the palette leaves this region unframed, and the loop goes on.
        const int index = picture->channels == 1 ? PaletteIndex(picture, colour) : 0;
        if (index < 0) continue;
        for (std::int64_t y = top; y <= bottom; ++y)
            for (std::int64_t x = left; x <= right; ++x) {
                // Distances are taken from all four edges, so a box up to 4 pixels wide or high is
                // filled completely. Where frames cross, the later region's colour stays.
                const bool frame = x - left < kFrameThickness || right - x < kFrameThickness ||
                                   y - top < kFrameThickness || bottom - y < kFrameThickness;
                if (!frame) continue;
                const std::size_t at = static_cast<std::size_t>(y) * picture->width + static_cast<std::size_t>(x);
                if (picture->channels == 1) {
                    picture->pixels[at] = static_cast<std::uint8_t>(index);
                } else {
                    std::uint8_t* out = picture->pixels.data() + at * picture->channels;
                    out[0] = colour.r;
                    out[1] = colour.g;
                    out[2] = colour.b;
                }
            }
    }
}

}  // namespace blankpage::render
