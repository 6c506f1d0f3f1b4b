// PrepareBlackWhitePage: PreparePage's findings on the packed rows, and its
// copy when only the margin bands are painted.
#include "host/prepare/black_white_prepare.h"

#include "bitmap/gray_conversion.h"
#include "host/prepare/black_white_kernels.h"
#include "host/prepare/dark_regions.h"
#include "host/prepare/paper_level.h"
#include "host/prepare/prepare_kernels.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace blankpage::prepare {

namespace {

// A pixel of the outermost rows and columns is black: FindBorders' seeds.
bool EdgeHoldsBlack(const std::uint8_t* bits, std::size_t stride, std::int32_t width, std::int32_t height) {
    // The caller has refused empty pages, so height - 1 is at least 0. The cast comes before the
    // multiplication, so the offset is computed in size_t and not in 32 bits.
    const std::uint8_t* last = bits + static_cast<std::size_t>(height - 1) * stride;
    if (black_white_kernels::HasBlackPixel(bits, 0, width) || black_white_kernels::HasBlackPixel(last, 0, width))
        return true;
    // The first and last rows were read whole, corners included, so only the rows between them are
    // left; with a height of 1 or 2 the loop does not run.
    for (std::int32_t y = 1; y < height - 1; ++y) {
        const std::uint8_t* row = bits + static_cast<std::size_t>(y) * stride;
        if (black_white_kernels::HasBlackPixel(row, 0, 1) || black_white_kernels::HasBlackPixel(row, width - 1, width))
            return true;
    }
    return false;
}

// A pixel of box is black.
bool BoxHoldsBlack(const std::uint8_t* bits, std::size_t stride, const PixelBox& box) {
    // Stops at the first row with a black pixel. The box must lie within the page, as nothing here
    // clips it.
    for (std::int32_t y = box.y; y < box.y + box.height; ++y)
        if (black_white_kernels::HasBlackPixel(bits + static_cast<std::size_t>(y) * stride, box.x, box.x + box.width))
            return true;
    return false;
}

// Paints box of the gray rows white; returns the pixels that were black.
std::uint64_t PaintWhite(std::uint8_t* gray, std::int32_t width, const PixelBox& box) {
    std::uint64_t changed = 0;
    for (std::int32_t y = box.y; y < box.y + box.height; ++y) {
        // Gray rows are stepped by width, with no padding, unlike the packed rows, which are
        // stepped by stride.
        std::uint8_t* row = gray + static_cast<std::size_t>(y) * width + box.x;
        // Counted before the row is overwritten, so a pixel that an earlier step has already
        // painted white adds nothing.
        for (std::int32_t x = 0; x < box.width; ++x) changed += row[x] != 255;
        std::memset(row, 255, static_cast<std::size_t>(box.width));
    }
    return changed;
}

}  // namespace

// Findings gather in a local report that is moved out only where the result is true, so a false
// result leaves *report and *copy as they were. True with an empty copy means nothing needs
// painting; true with a copy hands over the painted gray page.
bool PrepareBlackWhitePage(const BitmapData& page, const PrepareSteps& steps, PrepareReport* report, RecordPtr* copy) {
    // What is still set after the four steps handled here are cleared is a step this path cannot
    // do, and one such step is enough to refuse the page.
    PrepareSteps others = steps;
    for (PrepareStep step : {PrepareStep::Holes, PrepareStep::Borders, PrepareStep::Margins, PrepareStep::Paper})
        others.Set(step, false);
    constexpr std::uint32_t kLargest = std::numeric_limits<std::int32_t>::max();
    // Zero sizes are refused because the edge scan reads row height - 1 and pixel width - 1; sizes
    // above the int32 maximum, because coordinates are signed 32-bit from here on.
    if (page.format != kFormatBlackWhite || !steps.Any() || others.Any() || !page.HasReadablePixels() ||
        page.width == 0 || page.height == 0 || page.width > kLargest || page.height > kLargest)
        return false;
    const std::uint8_t* bits = page.pixels;
    const std::size_t stride = page.stride;
    const auto width = static_cast<std::int32_t>(page.width), height = static_cast<std::int32_t>(page.height);
    const std::int32_t dpi = GeometryResolution(page.resolution);

    PrepareReport found;
    found.steps = steps;
    const PaperEstimate paper = EstimatePaperBlackWhite(bits, stride, width, height);
    found.paperFound = paper.found;
    found.paperUniform = paper.uniform;
    found.paperLevelBefore = paper.level;
    found.paperLevelAfter = paper.level;
    found.paperSpread = paper.spread;
    // Without a paper level no step runs: each requested one gets only the note, and the page
    // counts as handled with no copy.
    if (!paper.found) {
        for (PrepareStep s : {PrepareStep::Holes, PrepareStep::Borders, PrepareStep::Margins, PrepareStep::Paper})
            if (steps.Has(s))
                found.Of(s).note = "the page shows no single paper level (a photo, a gradient or a dark page)";
        *report = std::move(found);
        copy->reset();
        return true;
    }
    // Paper on a black-and-white page is white, and only black is darker.
    if (paper.level != 255 || paper.darkBelow == 0) return false;

    codec::PixHandle dark, borders;
    std::vector<PixelBox> borderBoxes;
    if (steps.holes || steps.borders) {
        const HoleRule holeRule;
        const std::int32_t borderDepth = MillimetresToPixels(kBorderDepthMillimetres, dpi);
        const std::int32_t holeDepth = HoleSearchDepth(holeRule, dpi);
        // One mask serves both searches, so it takes the deeper need. With a hole depth of 100 and
        // a border depth of 60, both steps give max(100, 62) = 100; borders alone give 62.
        const std::int32_t depth = std::max(steps.holes ? holeDepth : 0, steps.borders ? borderDepth + 2 : 0);
        page::Result<codec::PixHandle> mask = DarkFrameMaskBlackWhite(bits, stride, width, height, depth);
        if (!mask.ok()) return false;
        dark = std::move(mask).value();
        if (steps.holes) {
            std::vector<FoundHole> holes;
            // A page with a hole is given up, since the painting below covers only borders and
            // margin bands.
            if (!FindHoles(dark.get(), holeRule, dpi, depth, &holes).ok() || !holes.empty()) return false;
            found.Of(PrepareStep::Holes).ran = true;
            found.Of(PrepareStep::Holes).note = "no punch hole was found";
        }
        // Borders grow from the mask's outermost rows and columns, which hold
        // the page's black pixels there (depth >= 1): without any, none.
        if (steps.borders && EdgeHoldsBlack(bits, stride, width, height)) {
            // No practical limit is set on the boxes here; the loop that lists them applies
            // kMostRegionsPerStep and counts the rest in regionsLeftOut.
            page::Result<codec::PixHandle> grown =
                FindBorders(dark.get(), depth, borderDepth, &borderBoxes, std::numeric_limits<std::size_t>::max());
            if (!grown.ok()) return false;
            // A border region has its box; none, and the mask is empty.
            if (!borderBoxes.empty()) borders = std::move(grown).value();
        }
        if (steps.borders) {
            found.Of(PrepareStep::Borders).ran = true;
            if (!borders) found.Of(PrepareStep::Borders).note = "no border was found";
        }
    }

    // This step only reports: the level is known to be 255 here, so there is nothing to lift.
    if (steps.paper) {
        PrepareStepReport& step = found.Of(PrepareStep::Paper);
        step.ran = true;
        if (!paper.uniform)
            step.note = "the page is not one uniform paper; its levels are left as they are";
        else
            step.note = "the paper is white already";  // 255, at least kWhitePaperLevel
    }

    // The margin bands the detector partly reads on the right and bottom.
    std::vector<PixelBox> bands;
    bool bandsHoldBlack = false;
    if (steps.margins) {
        PrepareStepReport& step = found.Of(PrepareStep::Margins);
        const std::int32_t band = QuarterInchPixels(dpi);
        // At 300 dpi a band is 75 pixels, so a page under 300 pixels either way gets no bands.
        if (width < 4 * band || height < 4 * band) {
            step.note = "the page is smaller than an inch: the detector leaves it no margin";
        } else {
            step.ran = true;
            // The bottom band stops where the right one begins, so the corner belongs to one band
            // only. For 2480 x 3508 pixels and a band of 75, the right band starts at x = 2405 and
            // the bottom one covers x 0 to 2404 from y = 3433.
            bands = {PixelBox{width - band, 0, band, height}, PixelBox{0, height - band, width - band, band}};
            for (const PixelBox& box : bands) bandsHoldBlack = bandsHoldBlack || BoxHoldsBlack(bits, stride, box);
        }
    }
    // Nothing would change, so the gray conversion and its memory are spared.
    if (!borders && !bandsHoldBlack) {
        *report = std::move(found);
        copy->reset();
        return true;
    }

    // The page made gray, as PreparePage makes it, the borders painted white,
    // then the bands; a step's regions as PreparePage lists them.
    RecordPtr gray(ConvertToGray(&page));
    if (!gray) return false;
    if (borders) {
        PrepareStepReport& step = found.Of(PrepareStep::Borders);
        const l_uint32* words = pixGetData(borders.get());
        // Mask rows are stepped by the Pix's own words per line, not by a figure worked out from
        // width.
        const std::int32_t wordsPerRow = pixGetWpl(borders.get());
        for (std::int32_t y = 0; y < height; ++y)
            step.pixelsPainted += prepare_kernels::PaintMasked(gray->pixels + static_cast<std::size_t>(y) * width,
                                                               words + static_cast<std::ptrdiff_t>(y) * wordsPerRow,
                                                               width, 255);
        // The mask has already painted every border, so a box past the limit loses its entry in
        // the list but not its painting.
        for (std::size_t i = 0; i < borderBoxes.size(); ++i) {
            if (i >= kMostRegionsPerStep) {
                ++found.regionsLeftOut;
                continue;
            }
            const PixelBox& box = borderBoxes[i];
            found.regions.push_back(PaintedRegion{PrepareStep::Borders, box.x, box.y, box.width, box.height});
        }
    }
    PrepareStepReport& margins = found.Of(PrepareStep::Margins);
    // Bands follow the borders, so a black pixel in both is counted for Borders alone. If the
    // borders took all of a band's black, the band changes nothing and is not listed.
    for (const PixelBox& box : bands) {
        const std::uint64_t changed = PaintWhite(gray->pixels, width, box);
        margins.pixelsPainted += changed;
        if (changed > 0)
            found.regions.push_back(PaintedRegion{PrepareStep::Margins, box.x, box.y, box.width, box.height});
    }
    // Set last, once both painting steps have their final counts.
    for (PrepareStepReport& step : found.step) step.changed = step.pixelsPainted > 0;
    found.changed = true;  // a border's pixels are black, and so is what made a band hold black
    *report = std::move(found);
    *copy = std::move(gray);
    return true;
}

}  // namespace blankpage::prepare
