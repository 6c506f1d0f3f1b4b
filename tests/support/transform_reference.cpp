// The per-pixel reference transforms (see transform_reference.h) and the
// table of the five.
#include "support/transform_reference.h"

#include "bitmap/raster_arithmetic.h"

#include <cstring>

using imageops::Mapping;

namespace {

// The two mappings that exchange width and height; the output size functions rest on this test.
bool IsQuarterTurn(Mapping mapping) { return mapping == Mapping::Rotate90 || mapping == Mapping::Rotate270; }

// Where source pixel (x, y) lands, from the table of destination pixels:
//   Rotate90  dst(x', y') = src(w - 1 - y', x')    Rotate270 dst(x', y') = src(y', h - 1 - x')
//   Rotate180 dst(x', y') = src(w - 1 - x', h - 1 - y')
//   VerticalFlip dst(x', y') = src(w - 1 - x', y')  HorizontalFlip dst(x', y') = src(x', h - 1 - y')
void DestinationOf(Mapping mapping, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                   std::uint32_t* dstX, std::uint32_t* dstY) {
    // These are the table's formulas solved for the destination. For a 4 x 3 source, Rotate90
    // sends (3, 0) to (0, 0) and (0, 0) to (0, 3), a counterclockwise turn; Rotate270 sends (0, 0)
    // to (2, 0).
    switch (mapping) {
        case Mapping::Rotate90:
            *dstX = y;
            *dstY = width - 1 - x;
            return;
        case Mapping::Rotate180:
            *dstX = width - 1 - x;
            *dstY = height - 1 - y;
            return;
        case Mapping::Rotate270:
            *dstX = height - 1 - y;
            *dstY = x;
            return;
        // Reverses the pixels within each row and keeps the row order; HorizontalFlip does the
        // opposite.
        case Mapping::VerticalFlip:
            *dstX = width - 1 - x;
            *dstY = y;
            return;
        case Mapping::HorizontalFlip:
            *dstX = x;
            *dstY = height - 1 - y;
            return;
    }
}

// The leftmost pixel of a byte is its highest bit, so pixel k sits at shift 7 - k.
const std::uint8_t kShiftOf[8] = {7, 6, 5, 4, 3, 2, 1, 0};
// Entry k has every bit set but pixel k's: for k = 2 the shift is 5 and the mask 0xFF - 0x20 =
// 0xDF.
const std::uint8_t kClearMask[8] = {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE};

}  // namespace

std::size_t RawRowBytes(std::uint32_t width, std::uint32_t bitsPerPixel) {
    // Rows end at the next whole byte with no further alignment: 11 pixels take 2 bytes at 1 bit
    // and 33 at 24 bits.
    return static_cast<std::size_t>(PackedRowBytes(bitsPerPixel, width));
}

std::uint32_t OutputWidth(Mapping mapping, std::uint32_t width, std::uint32_t height) {
    return IsQuarterTurn(mapping) ? height : width;
}

std::uint32_t OutputHeight(Mapping mapping, std::uint32_t width, std::uint32_t height) {
    return IsQuarterTurn(mapping) ? width : height;
}

std::size_t RawSize(Mapping mapping, std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) {
    // Computed from the output's shape, since a quarter turn can change the size: 11 x 5 at 1 bit
    // takes 5 rows of 2 bytes, but turned it takes 11 rows of 1 byte.
    return OutputHeight(mapping, width, height) * RawRowBytes(OutputWidth(mapping, width, height), bitsPerPixel);
}

void ReferenceTransform(Mapping mapping, std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel,
                        const std::uint8_t* source, std::uint8_t* destination) {
    const std::size_t sourceRowBytes = RawRowBytes(width, bitsPerPixel);
    // Differs from the source's row size after a quarter turn: 11 x 5 at 24 bits has rows of 33
    // bytes in and 15 out.
    const std::size_t dstRowBytes = RawRowBytes(OutputWidth(mapping, width, height), bitsPerPixel);
    // Each source pixel has its own destination, so each output pixel is written once. The buffers
    // must not overlap, or a write could replace a pixel not yet read.
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* sourceRow = source + y * sourceRowBytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t dstX = 0, dstY = 0;
            DestinationOf(mapping, width, height, x, y, &dstX, &dstY);
            std::uint8_t* dstRow = destination + dstY * dstRowBytes;
            if (bitsPerPixel == 1) {
                const std::uint32_t bit = (sourceRow[x / 8] >> kShiftOf[x % 8]) & 1u;
                std::uint8_t& target = dstRow[dstX / 8];
                // Eight pixels share the byte, so the other seven must survive. Setting alone
                // could not store a 0 over a 1: with target 0xFF, dstX % 8 = 2 and bit 0, the
                // result is 0xDF.
                target = static_cast<std::uint8_t>((target & kClearMask[dstX % 8]) | (bit << kShiftOf[dstX % 8]));
            } else {
                const std::size_t pixelBytes = bitsPerPixel / 8;
                // Moves the whole pixel, 1 or 3 bytes, so the channel order within it is
                // unchanged.
                std::memcpy(dstRow + dstX * pixelBytes, sourceRow + x * pixelBytes, pixelBytes);
            }
        }
    }
}

// The function pointers in a column share one type, so a row pairing a mapping with another
// transform's function would still compile.
const NamedTransform kNamedTransforms[5] = {
    {"Rotate90", "RotateBitmap90", Mapping::Rotate90, CImageTransform::Rotate90, RotateBitmap90},
    {"Rotate180", "RotateBitmap180", Mapping::Rotate180, CImageTransform::Rotate180, RotateBitmap180},
    {"Rotate270", "RotateBitmap270", Mapping::Rotate270, CImageTransform::Rotate270, RotateBitmap270},
    {"VerticalFlip", "VerticalFlipBitmap", Mapping::VerticalFlip, CImageTransform::VerticalFlip, VerticalFlipBitmap},
    {"HorizontalFlip", "HorizontalFlipBitmap", Mapping::HorizontalFlip, CImageTransform::HorizontalFlip,
     HorizontalFlipBitmap},
};
