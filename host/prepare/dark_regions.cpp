// Borders and holes on the mask of dark pixels, with Leptonica.
#include "host/prepare/dark_regions.h"

#include "host/prepare/black_white_kernels.h"
#include "host/prepare/prepare_kernels.h"

#include <algorithm>
#include <cmath>

namespace blankpage::prepare {

namespace {

// The greatest distance to the nearest end of [0, size) that a position in
// [first, last] reaches.
std::int32_t DeepestInRange(std::int32_t first, std::int32_t last, std::int32_t size) {
    // The distance to the nearest end rises up to the middle and falls after it, so the position
    // closest to the middle is the deepest. With size 100 and the range 10 to 30, 49 is clamped to
    // 30, and min(30, 69) gives 30.
    const std::int32_t middle = std::clamp((size - 1) / 2, first, last);
    return std::min(middle, size - 1 - middle);
}

// The greatest distance from every edge that a pixel of box reaches.
std::int32_t DeepestInBox(const PixelBox& box, std::int32_t width, std::int32_t height) {
    // Column and row can be picked independently inside a box, so the deepest pixel joins the
    // deepest column to the deepest row, and the nearer edge decides.
    return std::min(DeepestInRange(box.x, box.x + box.width - 1, width),
                    DeepestInRange(box.y, box.y + box.height - 1, height));
}

// The pixel pairs of a Leptonica word (pixel 2k at bit 31 - 2k) both set,
// as 16 bits, pair 0 at bit 15.
std::uint32_t BothOfPairs(std::uint32_t word) {
    // The shift lays the right pixel of a pair over the left one; the result is moved to the
    // pair's even bit and the odd bits are dropped.
    std::uint32_t x = ((word & (word << 1)) >> 1) & 0x55555555u;
    // From here the 16 spaced bits are closed up, each step halving the number of gaps. A word of
    // 0xC0000000 (pair 0 set) goes through 0x40000000, 0x20000000, 0x08000000 and 0x00800000 to
    // 0x8000, which is bit 15.
    x = (x | (x >> 1)) & 0x33333333u;
    x = (x | (x >> 2)) & 0x0F0F0F0Fu;
    x = (x | (x >> 4)) & 0x00FF00FFu;
    return (x | (x >> 8)) & 0x0000FFFFu;
}

bool IsEmpty(PIX* pix) {
    // Starts as empty, so a pixZero that fails without an answer counts as no pixels.
    l_int32 empty = 1;
    pixZero(pix, &empty);
    return empty != 0;
}

// What Leptonica said on failing at what: the page cannot be prepared.
page::Status LeptonicaFailure(codec::LeptonicaMessages& messages, const char* what) {
    return page::Status(page::Failure::Input, messages.Failure(what));
}

}  // namespace

page::Result<codec::PixHandle> DarkFrameMask(const GrayImage& image, std::uint8_t below, std::int32_t depth) {
    codec::LeptonicaMessages messages;
    codec::PixHandle mask = codec::NewMask(image.width, image.height);
    if (!mask) return LeptonicaFailure(messages, "cannot make the mask of dark pixels");
    l_uint32* words = pixGetData(mask.get());
    const std::int32_t wordsPerRow = pixGetWpl(mask.get());
    const std::int32_t side = std::min(depth, image.width);
    // Held at side or beyond, so the two strips do not overlap on a narrow image. With depth 60, a
    // width of 100 gives strips 0 to 60 and 60 to 100, the second starting at 60 and not at 40.
    const std::int32_t farSide = std::max(image.width - depth, side);
    for (std::int32_t y = 0; y < image.height; ++y) {
        std::uint32_t* rowWords = words + static_cast<std::ptrdiff_t>(y) * wordsPerRow;
        // Rows near the top or bottom are marked over their full width, the others in the two side
        // strips alone. The middle is not written, so the mask has to start clear. When the height
        // is at most twice the depth, every row is marked in full.
        if (y < depth || y >= image.height - depth) {
            prepare_kernels::MarkDarkPixels(image.Row(y), 0, image.width, below, rowWords);
        } else {
            prepare_kernels::MarkDarkPixels(image.Row(y), 0, side, below, rowWords);
            prepare_kernels::MarkDarkPixels(image.Row(y), farSide, image.width, below, rowWords);
        }
    }
    return mask;
}

page::Result<codec::PixHandle> DarkFrameMaskBlackWhite(const std::uint8_t* bits, std::size_t stride, std::int32_t width,
                                                       std::int32_t height, std::int32_t depth) {
    codec::LeptonicaMessages messages;
    codec::PixHandle mask = codec::NewMask(width, height);
    if (!mask) return LeptonicaFailure(messages, "cannot make the mask of dark pixels");
    l_uint32* words = pixGetData(mask.get());
    const std::int32_t wordsPerRow = pixGetWpl(mask.get());
    const std::int32_t side = std::min(depth, width);
    // The same split as in DarkFrameMask; the two must stay alike, since both masks must agree
    // pixel for pixel.
    const std::int32_t farSide = std::max(width - depth, side);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint32_t* rowWords = words + static_cast<std::ptrdiff_t>(y) * wordsPerRow;
        const std::uint8_t* row = bits + static_cast<std::size_t>(y) * stride;
        if (y < depth || y >= height - depth) {
            black_white_kernels::MarkBlackPixels(row, 0, width, rowWords);
        } else {
            black_white_kernels::MarkBlackPixels(row, 0, side, rowWords);
            black_white_kernels::MarkBlackPixels(row, farSide, width, rowWords);
        }
    }
    return mask;
}

codec::PixHandle ReduceAllFourSet(PIX* mask) {
    const std::int32_t width = pixGetWidth(mask) / 2, height = pixGetHeight(mask) / 2;
    // Created without clearing, which holds because the loop below writes every word of every row,
    // pad bits included.
    codec::PixHandle reduced(pixCreateNoInit(width, height, 1));
    if (!reduced) return reduced;
    const l_uint32* source = pixGetData(mask);
    const std::int32_t sourceWords = pixGetWpl(mask);
    l_uint32* target = pixGetData(reduced.get());
    const std::int32_t targetWords = pixGetWpl(reduced.get());
    for (std::int32_t y = 0; y < height; ++y) {
        const l_uint32* top = source + static_cast<std::ptrdiff_t>(2 * y) * sourceWords;
        // With an odd height the last row is not reached: 7 rows give 3 cells down, and the last
        // pair is rows 4 and 5.
        const l_uint32* bottom = top + sourceWords;
        l_uint32* row = target + static_cast<std::ptrdiff_t>(y) * targetWords;
        for (std::int32_t w = 0; w < targetWords; ++w) {
            // Most words of a mask are empty: they halve to nothing.
            const std::int32_t first = 2 * w, second = 2 * w + 1;
            const std::uint32_t both = top[first] & bottom[first];
            // A target word takes two source words, but the source row may end after the first. At
            // width 70 the source has 3 words and the target 2, so the last target word has no
            // second half and gets zeros.
            const std::uint32_t bothNext = second < sourceWords ? top[second] & bottom[second] : 0;
            // The leftmost pixel is at the high bit, so the first source word fills the upper 16
            // bits.
            row[w] = both == 0 && bothNext == 0 ? 0 : (BothOfPairs(both) << 16) | BothOfPairs(bothNext);
        }
    }
    // Whole words were halved, so pixels past the last cell may be set. A width of 35 makes 17
    // cells, yet columns 34 and 35 land as an eighteenth.
    pixSetPadBits(reduced.get(), 0);
    return reduced;
}

page::Result<codec::PixHandle> FindBorders(PIX* dark, std::int32_t maskDepth, std::int32_t maxDepth,
                                           std::vector<PixelBox>* boxes, std::size_t maxBoxes) {
    codec::LeptonicaMessages messages;
    const std::int32_t width = pixGetWidth(dark), height = pixGetHeight(dark);
    codec::PixHandle borders = codec::NewMask(width, height);
    if (!borders) return LeptonicaFailure(messages, "cannot make the border seeds");
    // The dark pixels of the outermost rows and columns grow into the borders.
    pixRasterop(borders.get(), 0, 0, width, 1, PIX_SRC, dark, 0, 0);
    pixRasterop(borders.get(), 0, height - 1, width, 1, PIX_SRC, dark, 0, height - 1);
    pixRasterop(borders.get(), 0, 0, 1, height, PIX_SRC, dark, 0, 0);
    pixRasterop(borders.get(), width - 1, 0, 1, height, PIX_SRC, dark, width - 1, 0);
    // With no dark pixel on the edge there is nothing to grow, and boxes is left as it came.
    if (IsEmpty(borders.get())) return borders;
    // The fill works in place: the seeds are overwritten by the whole 8-connected regions of dark
    // that they touch.
    if (pixSeedfillBinary(borders.get(), borders.get(), dark, 8) == nullptr)
        return LeptonicaFailure(messages, "cannot grow the borders from the edge");
    // Regions with a pixel maxDepth or more from every edge are not borders.
    // The mask holds nothing maskDepth or more in, so such pixels lie in the
    // ring between the two depths.
    const std::int32_t innerWidth = width - 2 * maxDepth, innerHeight = height - 2 * maxDepth;
    // If the inner rectangle is empty, no pixel can lie that deep; if the mask ends at maxDepth or
    // before, none is marked there. Either way every region found stays a border.
    if (innerWidth > 0 && innerHeight > 0 && maskDepth > maxDepth) {
        const std::int32_t ring = maskDepth - maxDepth;
        codec::PixHandle deep = codec::NewMask(width, height);
        if (!deep) return LeptonicaFailure(messages, "cannot make the mask of deep regions");
        // Cut to the inner rectangle, so that on a small page a strip does not run past its far
        // side. With maskDepth 60 and maxDepth 40 the ring is 20 pixels wide.
        const std::int32_t across = std::min(ring, innerHeight), down = std::min(ring, innerWidth);
        // Four strips copy the ring out of borders, each to its own position. They overlap at the
        // corners, where the same bits are written twice.
        pixRasterop(deep.get(), maxDepth, maxDepth, innerWidth, across, PIX_SRC, borders.get(), maxDepth, maxDepth);
        pixRasterop(deep.get(), maxDepth, height - maxDepth - across, innerWidth, across, PIX_SRC, borders.get(),
                    maxDepth, height - maxDepth - across);
        pixRasterop(deep.get(), maxDepth, maxDepth, down, innerHeight, PIX_SRC, borders.get(), maxDepth, maxDepth);
        pixRasterop(deep.get(), width - maxDepth - down, maxDepth, down, innerHeight, PIX_SRC, borders.get(),
                    width - maxDepth - down, maxDepth);
        if (!IsEmpty(deep.get())) {
            // Grown back inside borders, the deep pixels recover their whole regions, so the
            // subtraction below removes a photo at the edge completely and not just its deep part.
            if (pixSeedfillBinary(deep.get(), deep.get(), borders.get(), 8) == nullptr)
                return LeptonicaFailure(messages, "cannot follow the deep regions");
            pixSubtract(borders.get(), borders.get(), deep.get());
        }
    }
    if (boxes != nullptr && !IsEmpty(borders.get())) {
        codec::BoxaHandle found(pixConnCompBB(borders.get(), 8));
        if (!found) return LeptonicaFailure(messages, "cannot take the borders apart");
        const l_int32 count = boxaGetCount(found.get());
        // The limit is on the size of the vector, so boxes it already held count towards maxBoxes.
        for (l_int32 i = 0; i < count && boxes->size() < maxBoxes; ++i) {
            PixelBox box;
            boxaGetBoxGeometry(found.get(), i, &box.x, &box.y, &box.width, &box.height);
            boxes->push_back(box);
        }
    }
    return borders;
}

std::int32_t HoleSearchDepth(const HoleRule& rule, std::int32_t dpi) {
    // By the default rule this is 25 + 5 + 0.5 = 30.5 mm, about 360 pixels at 300 dpi. The 2 extra
    // pixels leave room for IsHole, which rejects a blob that reaches the last marked ring of the
    // mask.
    return MillimetresToPixels(rule.centreDepth + rule.largestDiameter / 2 + rule.diameterTolerance, dpi) + 2;
}

double BlobRoundness(PIX* mask, const PixelBox& box, std::uint32_t* pixels) {
    const l_uint32* words = pixGetData(mask);
    const std::int32_t wordsPerRow = pixGetWpl(mask);
    // The half axes of the ellipse are divisors below, so the box must have at least one pixel
    // each way.
    const double a = box.width / 2.0, b = box.height / 2.0;
    std::uint64_t both = 0, either = 0, set = 0;
    for (std::int32_t y = box.y; y < box.y + box.height; ++y) {
        const l_uint32* row = words + static_cast<std::ptrdiff_t>(y) * wordsPerRow;
        // Measured at the pixel's centre, hence the 0.5, and scaled so that the ellipse becomes
        // the unit circle.
        const double dy = (y - box.y + 0.5 - b) / b;
        for (std::int32_t x = box.x; x < box.x + box.width; ++x) {
            const double dx = (x - box.x + 0.5 - a) / a;
            const bool inside = dx * dx + dy * dy <= 1.0;
            const bool marked = GET_DATA_BIT(row, x) != 0;
            both += inside && marked;
            either += inside || marked;
            set += marked;
        }
    }
    *pixels = static_cast<std::uint32_t>(set);
    // A full square covers its ellipse but also the corners, so it scores about 0.785 (a quarter
    // of pi), below the default 0.85.
    return either == 0 ? 0.0 : static_cast<double>(both) / static_cast<double>(either);
}

namespace {

// Whether the blob in box is a hole by rule; fills hole.
bool IsHole(PIX* dark, const HoleRule& rule, std::int32_t dpi, std::int32_t maskDepth, const PixelBox& box,
            FoundHole* hole) {
    const std::int32_t width = pixGetWidth(dark), height = pixGetHeight(dark);
    // A blob on the image's edge belongs to FindBorders.
    if (box.x == 0 || box.y == 0 || box.x + box.width >= width || box.y + box.height >= height) return false;
    // The fields are filled as the tests go on, so hole is complete only when the result is true.
    hole->box = box;
    // A box of 71 by 71 pixels at 300 dpi is about 6.0 mm.
    hole->diameter = (box.width + box.height) / 2.0 * 25.4 / dpi;
    if (hole->diameter < rule.smallestDiameter - rule.diameterTolerance ||
        hole->diameter > rule.largestDiameter + rule.diameterTolerance)
        return false;
    // At 0.8, a side of 71 pixels needs another of at least 57, as the limit is 56.8.
    if (std::min(box.width, box.height) < rule.leastAspect * std::max(box.width, box.height)) return false;
    if (DeepestInBox(box, width, height) >= maskDepth - 1) return false;  // may go on beyond the mask
    const std::int32_t centreX = box.x + box.width / 2, centreY = box.y + box.height / 2;
    // One near edge is enough, since the smallest of the four distances is compared.
    if (std::min({centreX, centreY, width - 1 - centreX, height - 1 - centreY}) >
        MillimetresToPixels(rule.centreDepth, dpi))
        return false;
    // Comes last because it reads every pixel of the box, while the tests above need just its
    // numbers.
    hole->roundness = BlobRoundness(dark, box, &hole->pixels);
    return hole->roundness >= rule.leastRoundness;
}

}  // namespace

page::Status FindHoles(PIX* dark, const HoleRule& rule, std::int32_t dpi, std::int32_t maskDepth,
                       std::vector<FoundHole>* holes) {
    codec::LeptonicaMessages messages;
    const std::int32_t width = pixGetWidth(dark), height = pixGetHeight(dark);
    if (IsEmpty(dark)) return {};
    // Candidates on the mask reduced (2 x 2 cells kept only when all four are
    // dark): specks and thin strokes vanish, every hole keeps a core of a
    // few cells. Each candidate is then measured on the full mask.
    const int levels = dpi >= 200 ? 2 : dpi >= 100 ? 1 : 0;
    codec::PixHandle reduced;
    PIX* search = dark;
    int done = 0;
    for (; done < levels && pixGetWidth(search) >= 2 && pixGetHeight(search) >= 2; ++done) {
        // The next mask is built from search before the assignment frees the one search points to;
        // search must then be set anew.
        reduced = ReduceAllFourSet(search);
        if (!reduced) return LeptonicaFailure(messages, "cannot reduce the mask of dark pixels");
        search = reduced.get();
    }
    codec::BoxaHandle cores(pixConnCompBB(search, 8));
    if (!cores) return LeptonicaFailure(messages, "cannot take the dark blobs apart");
    // The scale follows the halvings really done, which a tiny page may cut short. The reach takes
    // in the blob's rim, whose partly dark cells were dropped.
    const std::int32_t scale = 1 << done, reach = scale + 2;
    const std::int32_t largest = MillimetresToPixels(rule.largestDiameter + rule.diameterTolerance, dpi);
    const l_int32 count = boxaGetCount(cores.get());
    for (l_int32 i = 0; i < count; ++i) {
        PixelBox core;
        boxaGetBoxGeometry(cores.get(), i, &core.x, &core.y, &core.width, &core.height);
        // Every core cell is fully dark, so the blob is at least as large as its core, and
        // skipping here loses no hole.
        if (core.width * scale > largest || core.height * scale > largest) continue;
        // The blob around the core, on the full mask.
        const std::int32_t left = std::max(0, core.x * scale - reach), top = std::max(0, core.y * scale - reach);
        // At scale 4, a core at column 100 and 15 cells wide gives a clip from 394 to 466.
        const std::int32_t right = std::min(width, (core.x + core.width) * scale + reach);
        const std::int32_t bottom = std::min(height, (core.y + core.height) * scale + reach);
        // The blob is measured only when it lies inside the clip; one no
        // larger than that is too small for a hole (IsHole's diameter).
        if ((right - left + bottom - top) / 2.0 * 25.4 / dpi < rule.smallestDiameter - rule.diameterTolerance) continue;
        BOX* area = boxCreate(left, top, right - left, bottom - top);
        // A failure in making the box, the clip or the components ends as null blobs, so one test
        // covers all three.
        codec::PixHandle clip(area != nullptr ? pixClipRectangle(dark, area, nullptr) : nullptr);
        boxDestroy(&area);
        codec::BoxaHandle blobs(clip ? pixConnCompBB(clip.get(), 8) : nullptr);
        if (!blobs) return LeptonicaFailure(messages, "cannot measure a dark blob");
        PixelBox blob;
        std::int64_t blobArea = -1;
        for (l_int32 k = 0; k < boxaGetCount(blobs.get()); ++k) {
            PixelBox b;
            boxaGetBoxGeometry(blobs.get(), k, &b.x, &b.y, &b.width, &b.height);
            // The clip may also catch specks nearby, so the largest box is taken as the blob, the
            // first one on a tie.
            if (std::int64_t{b.width} * b.height > blobArea) {
                blobArea = std::int64_t{b.width} * b.height;
                blob = b;
            }
        }
        if (blobArea < 0) continue;
        // A blob cut by the clip is larger than any hole.
        const bool cut = (blob.x == 0 && left > 0) || (blob.y == 0 && top > 0) ||
                         (blob.x + blob.width == right - left && right < width) ||
                         (blob.y + blob.height == bottom - top && bottom < height);
        if (cut) continue;
        // From clip to page coordinates: after the cut test, which works in the clip, and before
        // IsHole, which measures from the page's edges.
        blob.x += left;
        blob.y += top;
        FoundHole hole;
        if (!IsHole(dark, rule, dpi, maskDepth, blob, &hole)) continue;
        // One blob can leave several cores, each leading to the same box, so a box already listed
        // is not added again.
        bool seen = false;
        for (const FoundHole& other : *holes)
            seen = seen || (other.box.x == blob.x && other.box.y == blob.y && other.box.width == blob.width);
        if (!seen) holes->push_back(hole);
    }
    return {};
}

}  // namespace blankpage::prepare
