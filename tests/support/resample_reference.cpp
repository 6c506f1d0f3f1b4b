/*
 * Computes a colour conversion, three resizes and a resized resolution one pixel at a time, with
 * the exact rounding a faster routine has to match. The bilinear resize samples the record itself
 * through its channel readers. The nearest and fixed ones take 24-bit rows, so a caller runs
 * Rows24Of first and passes on its result. The resizes return three bytes per pixel with the rows
 * joined without padding.
 */
#include "support/resample_reference.h"

#include <cmath>

namespace {

std::uint8_t Channel(const BitmapData& source, int c, std::uint32_t x, std::uint32_t y) {
    return c == 0 ? source.GetRed(x, y) : c == 1 ? source.GetGreen(x, y) : source.GetBlue(x, y);
}

std::uint8_t ReferenceSample(const BitmapData& s, int c, std::uint32_t x, std::uint32_t y, std::uint32_t dstW,
                             std::uint32_t dstH) {
    const std::uint32_t srcW = s.width, srcH = s.height;
    // First and last output pixels map onto the first and last source pixels. Going from 4 to 7
    // columns, x = 3 gives 3 * 3 / 6 = 1.5, halfway between columns 1 and 2.
    double xs = ((double)(srcW - 1) * (double)x) / (double)(dstW - 1);
    double ys = ((double)(srcH - 1) * (double)y) / (double)(dstH - 1);
    // Rounding can leave a position a hair off either end. Snapping it makes the last column
    // compare equal below, so no neighbour past the edge is read.
    if (xs < 1e-12) xs = 0;
    if (xs > (double)(srcW - 1) - 1e-12) xs = (double)(srcW - 1);
    if (ys < 1e-12) ys = 0;
    if (ys > (double)(srcH - 1) - 1e-12) ys = (double)(srcH - 1);
    const auto ix = static_cast<std::uint32_t>(std::floor(xs));
    const auto iy = static_cast<std::uint32_t>(std::floor(ys));
    const double fx = xs - ix, fy = ys - iy;
    auto P = [&](std::uint32_t a, std::uint32_t b) { return (double)Channel(s, c, a, b); };
    if (ix == srcW - 1 && iy == srcH - 1) return (std::uint8_t)P(ix, iy);
    if (ix == srcW - 1) return (std::uint8_t)(int)(P(ix, iy) * (1 - fy) + P(ix, iy + 1) * fy);
    if (iy == srcH - 1) return (std::uint8_t)(int)(P(ix, iy) * (1 - fx) + P(ix + 1, iy) * fx);
    // Each row's blend is cut to an integer before the vertical one, and merging the steps would
    // change results. Rows 10, 11 and 11, 12 with both fractions 0.5 give 10 and 11, then 10; a
    // single blend would give 11.
    const int upper = (int)(P(ix, iy) * (1 - fx) + P(ix + 1, iy) * fx);
    const int lower = (int)(P(ix, iy + 1) * (1 - fx) + P(ix + 1, iy + 1) * fx);
    return (std::uint8_t)(int)(upper * (1 - fy) + lower * fy);
}

}  // namespace

std::optional<Bytes> ReferenceRgb(const BitmapData& source) {
    Bytes rgb;
    for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < source.width; ++x) {
            const std::uint8_t* row = source.pixels + std::size_t{y} * source.stride;
            switch (source.format) {
                case kFormatGray: rgb.insert(rgb.end(), 3, row[x]); break;
                case kFormatBlackWhite:
                    rgb.push_back(source.GetRed(x, y));
                    rgb.push_back(source.GetGreen(x, y));
                    rgb.push_back(source.GetBlue(x, y));
                    break;
                case kFormatIndexed: {
                    // An index equal to the count still passes: with a count of 16, index 16 is
                    // converted and 17 refuses the whole image.
                    if (row[x] > source.palette.count) return std::nullopt;
                    const RgbTriple& entry = source.palette.entries[row[x]];
                    rgb.insert(rgb.end(), {entry.red, entry.green, entry.blue});
                    break;
                }
                default: return std::nullopt;
            }
        }
    return rgb;
}

Bytes ReferenceBilinear(const BitmapData& source, std::uint32_t dstW, std::uint32_t dstH) {
    Bytes out;
    for (std::uint32_t y = 0; y < dstH; ++y)
        for (std::uint32_t x = 0; x < dstW; ++x)
            for (int c = 0; c < 3; ++c) out.push_back(ReferenceSample(source, c, x, y, dstW, dstH));
    return out;
}

std::optional<Rows24> Rows24Of(const BitmapData& source) {
    // These rows keep their stored byte order and their padding, so the stride goes along with
    // them.
    if (source.format == kFormatRgb || source.format == kFormat24BitOther)
        return Rows24{Bytes(source.pixels, source.pixels + std::size_t{source.height} * source.stride), source.stride,
                      source.width, source.height};
    if (source.format != kFormatGray && source.format != kFormatBlackWhite && source.format != kFormatIndexed)
        return std::nullopt;
    Bytes rgb;
    for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < source.width; ++x) {
            // One bad index anywhere refuses the source, even if the resize would never pick that
            // pixel.
            if (source.format == kFormatIndexed &&
                source.pixels[std::size_t{y} * source.stride + x] > source.palette.count)
                return std::nullopt;
            for (int c = 0; c < 3; ++c) rgb.push_back(Channel(source, c, x, y));
        }
    return Rows24{rgb, 3 * std::size_t{source.width}, source.width, source.height};
}

Bytes ReferenceNearest(const Rows24& s, std::uint32_t dstW, std::uint32_t dstH) {
    Bytes out;
    for (std::uint32_t j = 0; j < dstH; ++j)
        for (std::uint32_t i = 0; i < dstW; ++i) {
            // The 64-bit product keeps large sizes from wrapping. As i stays below dstW, sx stays
            // below the width without a clamp; 3 columns to 5 reads 0, 0, 1, 1, 2.
            const auto sx = static_cast<std::uint32_t>(std::uint64_t{i} * s.width / dstW);
            const auto sy = static_cast<std::uint32_t>(std::uint64_t{j} * s.height / dstH);
            out.insert(out.end(), s.Pixel(sx, sy), s.Pixel(sx, sy) + 3);
        }
    return out;
}

Bytes ReferenceFixed(const Rows24& s, std::uint32_t dstW, std::uint32_t dstH) {
    Bytes out;
    for (std::uint32_t j = 0; j < dstH; ++j)
        for (std::uint32_t i = 0; i < dstW; ++i) {
            const auto sx = static_cast<std::uint32_t>(std::uint64_t{i} * s.width / dstW);
            const auto sy = static_cast<std::uint32_t>(std::uint64_t{j} * s.height / dstH);
            // The remainder is the position between two source pixels, scaled next to 256ths and
            // cut down. For 3 columns to 5, i = 1 leaves 3, so wx = 768 / 5 = 153.
            const auto ex = static_cast<std::uint32_t>(std::uint64_t{i} * s.width % dstW);
            const auto ey = static_cast<std::uint32_t>(std::uint64_t{j} * s.height % dstH);
            const std::uint32_t wx = 256 * ex / dstW, wy = 256 * ey / dstH;
            // The weights are products of wx, wy and their complements to 256, and add up to
            // 65536. With wx = 128 and wy = 64 they are wD 8192, wB 8192, wR 24576 and wP 24576.
            const std::uint32_t wD = wx * wy, wB = 256 * wy - wD, wR = 256 * wx - wD;
            const std::uint32_t wP = 65536 - wR - wB - wD;
            const std::uint32_t rx = sx + 1 < s.width ? sx + 1 : sx;
            const bool hasBelow = sy + 1 < s.height;
            const std::uint8_t* p = s.Pixel(sx, sy);
            const std::uint8_t* right = s.Pixel(rx, sy);
            // On the last row the lower pair repeats the upper one, which leaves a purely
            // horizontal blend.
            const std::uint8_t* below = hasBelow ? s.Pixel(sx, sy + 1) : p;
            const std::uint8_t* belowRight = hasBelow ? s.Pixel(rx, sy + 1) : right;
            for (int k = 0; k < 3; ++k) {
                // Since the weights total 65536, the sum is at most 255 * 65536 and fits in 32
                // bits; its third byte is the result, rounded down.
                const std::uint32_t sum = p[k] * wP + right[k] * wR + below[k] * wB + belowRight[k] * wD;
                out.push_back(static_cast<std::uint8_t>((sum & 0xFF0000) >> 16));
            }
        }
    return out;
}

std::uint32_t ReferenceResolution(std::uint32_t resolution, std::uint32_t srcW, std::uint32_t dstW) {
    // The product wraps at 32 bits before it becomes a double: 300 * 20000000 counts as
    // 1705032704.
    const double quotient = (double)(std::uint32_t)(resolution * dstW) / (double)srcW;
    // A quotient too large for a signed 32-bit integer gets the value x86 conversion gives,
    // because the plain cast would be undefined. Others are cut: 99.9 becomes 99.
    return quotient >= 2147483648.0 ? 0x80000000u : (std::uint32_t)(std::int32_t)quotient;
}
