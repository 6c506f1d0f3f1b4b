// Borders and holes on the mask of dark pixels, with Leptonica.
#include "host/prepare/dark_regions.h"

#include "host/prepare/prepare_kernels.h"

#include <algorithm>
#include <cmath>

namespace {

// The greatest distance to the nearest end of [0, size) that a position in
// [first, last] reaches.
std::int32_t DeepestInRange(std::int32_t first, std::int32_t last, std::int32_t size) {
    const std::int32_t middle = std::clamp((size - 1) / 2, first, last);
    return std::min(middle, size - 1 - middle);
}

// The greatest distance from every edge that a pixel of box reaches.
std::int32_t DeepestInBox(const PixelBox& box, std::int32_t width, std::int32_t height) {
    return std::min(DeepestInRange(box.x, box.x + box.width - 1, width),
                    DeepestInRange(box.y, box.y + box.height - 1, height));
}

bool IsEmpty(PIX* pix) {
    l_int32 empty = 1;
    pixZero(pix, &empty);
    return empty != 0;
}

}  // namespace

PixHandle DarkFrameMask(const GrayImage& image, std::uint8_t below, std::int32_t depth, std::string* error) {
    PixHandle mask = NewMask(image.width, image.height);
    if (!mask) {
        *error = LeptonicaFailure("cannot make the mask of dark pixels");
        return nullptr;
    }
    l_uint32* words = pixGetData(mask.get());
    const std::int32_t wordsPerRow = pixGetWpl(mask.get());
    const std::int32_t side = std::min(depth, image.width);
    const std::int32_t farSide = std::max(image.width - depth, side);
    for (std::int32_t y = 0; y < image.height; ++y) {
        std::uint32_t* rowWords = words + static_cast<std::ptrdiff_t>(y) * wordsPerRow;
        if (y < depth || y >= image.height - depth) {
            prepare_kernels::MarkDarkPixels(image.Row(y), 0, image.width, below, rowWords);
        } else {
            prepare_kernels::MarkDarkPixels(image.Row(y), 0, side, below, rowWords);
            prepare_kernels::MarkDarkPixels(image.Row(y), farSide, image.width, below, rowWords);
        }
    }
    return mask;
}

PixHandle FindBorders(PIX* dark, std::int32_t maxDepth, std::int32_t fringe, std::vector<PixelBox>* boxes,
                      std::size_t maxBoxes, std::string* error) {
    const std::int32_t width = pixGetWidth(dark), height = pixGetHeight(dark);
    PixHandle seeds = NewMask(width, height);
    if (!seeds) {
        *error = LeptonicaFailure("cannot make the border seeds");
        return nullptr;
    }
    // The dark pixels of the outermost rows and columns grow into the borders.
    pixRasterop(seeds.get(), 0, 0, width, 1, PIX_SRC, dark, 0, 0);
    pixRasterop(seeds.get(), 0, height - 1, width, 1, PIX_SRC, dark, 0, height - 1);
    pixRasterop(seeds.get(), 0, 0, 1, height, PIX_SRC | PIX_DST, dark, 0, 0);
    pixRasterop(seeds.get(), width - 1, 0, 1, height, PIX_SRC | PIX_DST, dark, width - 1, 0);
    if (IsEmpty(seeds.get())) return seeds;
    PixHandle borders(pixSeedfillBinary(nullptr, seeds.get(), dark, 8));
    if (!borders) {
        *error = LeptonicaFailure("cannot grow the borders from the edge");
        return nullptr;
    }
    // Regions with a pixel maxDepth or more from every edge are not borders.
    PixHandle deep(pixCopy(nullptr, borders.get()));
    if (!deep) {
        *error = LeptonicaFailure("cannot copy the borders");
        return nullptr;
    }
    pixRasterop(deep.get(), 0, 0, width, maxDepth, PIX_CLR, nullptr, 0, 0);
    pixRasterop(deep.get(), 0, height - maxDepth, width, maxDepth, PIX_CLR, nullptr, 0, 0);
    pixRasterop(deep.get(), 0, 0, maxDepth, height, PIX_CLR, nullptr, 0, 0);
    pixRasterop(deep.get(), width - maxDepth, 0, maxDepth, height, PIX_CLR, nullptr, 0, 0);
    if (!IsEmpty(deep.get())) {
        PixHandle reached(pixSeedfillBinary(nullptr, deep.get(), borders.get(), 8));
        if (!reached) {
            *error = LeptonicaFailure("cannot follow the deep regions");
            return nullptr;
        }
        pixSubtract(borders.get(), borders.get(), reached.get());
    }
    if (boxes != nullptr && !IsEmpty(borders.get())) {
        BoxaHandle found(pixConnCompBB(borders.get(), 8));
        if (!found) {
            *error = LeptonicaFailure("cannot take the borders apart");
            return nullptr;
        }
        const l_int32 count = boxaGetCount(found.get());
        for (l_int32 i = 0; i < count && boxes->size() < maxBoxes; ++i) {
            PixelBox box;
            boxaGetBoxGeometry(found.get(), i, &box.x, &box.y, &box.width, &box.height);
            boxes->push_back(box);
        }
    }
    if (fringe > 0 && !IsEmpty(borders.get())) {
        if (pixDilateBrick(borders.get(), borders.get(), 2 * fringe + 1, 2 * fringe + 1) == nullptr) {
            *error = LeptonicaFailure("cannot widen the borders");
            return nullptr;
        }
    }
    return borders;
}

std::int32_t HoleSearchDepth(const HoleRule& rule, std::int32_t dpi) {
    return MillimetresToPixels(rule.centreDepth + rule.largestDiameter / 2 + rule.diameterTolerance, dpi) + 2;
}

double BlobRoundness(PIX* mask, const PixelBox& box, std::uint32_t* pixels) {
    const l_uint32* words = pixGetData(mask);
    const std::int32_t wordsPerRow = pixGetWpl(mask);
    const double a = box.width / 2.0, b = box.height / 2.0;
    std::uint64_t both = 0, either = 0, set = 0;
    for (std::int32_t y = box.y; y < box.y + box.height; ++y) {
        const l_uint32* row = words + static_cast<std::ptrdiff_t>(y) * wordsPerRow;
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
    return either == 0 ? 0.0 : static_cast<double>(both) / static_cast<double>(either);
}

bool FindHoles(PIX* dark, const HoleRule& rule, std::int32_t dpi, std::int32_t maskDepth,
               std::vector<FoundHole>* holes, std::string* error) {
    const std::int32_t width = pixGetWidth(dark), height = pixGetHeight(dark);
    if (IsEmpty(dark)) return true;
    BoxaHandle blobs(pixConnCompBB(dark, 8));
    if (!blobs) {
        *error = LeptonicaFailure("cannot take the dark blobs apart");
        return false;
    }
    const double millimetresPerPixel = 25.4 / dpi;
    const std::int32_t centreDepth = MillimetresToPixels(rule.centreDepth, dpi);
    const l_int32 count = boxaGetCount(blobs.get());
    for (l_int32 i = 0; i < count; ++i) {
        FoundHole hole;
        PixelBox& box = hole.box;
        boxaGetBoxGeometry(blobs.get(), i, &box.x, &box.y, &box.width, &box.height);
        if (box.x == 0 || box.y == 0 || box.x + box.width >= width || box.y + box.height >= height) continue;
        hole.diameter = (box.width + box.height) / 2.0 * millimetresPerPixel;
        if (hole.diameter < rule.smallestDiameter - rule.diameterTolerance ||
            hole.diameter > rule.largestDiameter + rule.diameterTolerance)
            continue;
        if (std::min(box.width, box.height) < rule.leastAspect * std::max(box.width, box.height)) continue;
        if (DeepestInBox(box, width, height) >= maskDepth - 1) continue;  // may go on beyond the mask
        const std::int32_t centreX = box.x + box.width / 2, centreY = box.y + box.height / 2;
        if (std::min({centreX, centreY, width - 1 - centreX, height - 1 - centreY}) > centreDepth) continue;
        hole.roundness = BlobRoundness(dark, box, &hole.pixels);
        if (hole.roundness < rule.leastRoundness) continue;
        holes->push_back(hole);
    }
    return true;
}
