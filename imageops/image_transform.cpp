// CImageTransform: the common frame of the five transforms (depth check,
// 32-bit size, pixel move by the kernels of transform_kernels.h).
#include "imageops/image_transform.h"

#include "bitmap/raster_arithmetic.h"
#include "imageops/transform_kernels.h"

#include <cstdint>

namespace {

using imageops::Mapping;

// Carries SizeOf's two answers to Transform: the count that is returned to the caller in any case,
// and the flag that decides whether pixels may be moved.
struct OutputSize {
    std::uint32_t bytes;  // by the size formula, in 32-bit arithmetic
    bool fits;            // true when that is the image's true size
};

// Works out the destination size without touching a buffer. For 20 x 5 at 1 bit, Rotate90 gives 20
// rows of (5 + 7) / 8 = 1 byte, so 20; Rotate180 gives 5 rows of (20 + 7) / 8 = 3, so 15.
OutputSize SizeOf(Mapping mapping, unsigned long width, unsigned long height, std::uint32_t bitsPerPixel) {
    const bool quarterTurn = mapping == Mapping::Rotate90 || mapping == Mapping::Rotate270;
    // Output rows and the pixels in each.
    const unsigned long rows = quarterTurn ? width : height;
    const unsigned long rowPixels = quarterTurn ? height : width;
    const auto rows32 = static_cast<std::uint32_t>(rows);
    const auto rowPixels32 = static_cast<std::uint32_t>(rowPixels);
    OutputSize size{};
    std::uint32_t exact = 0;
    // size.bytes is the header's formula in wrapping 32-bit arithmetic; exact
    // the true size, when it fits.
    if (bitsPerPixel == 1) {
        size.bytes = rows32 * ((rowPixels32 + 7) / 8);
        // The row length is tested by itself because the check below multiplies packed bytes, not
        // pixels.
        size.fits = FitsIn32(rowPixels) && MultiplyWithin32(rows, PackedRowBytes(1, rowPixels), &exact);
    } else {
        const std::uint32_t pixelBytes = bitsPerPixel / 8;
        size.bytes = rows32 * rowPixels32 * pixelBytes;
        std::uint32_t pixels = 0;
        // The pixel count is checked first, then the bytes: 65536 x 65536 at 8 bits wraps
        // size.bytes to 0 and fails at the first product.
        size.fits = MultiplyWithin32(rows, rowPixels, &pixels) && MultiplyWithin32(pixels, pixelBytes, &exact);
    }
    // The comparison catches a wrap inside the formula: one row of 4294967295 1-bit pixels makes
    // rowPixels32 + 7 wrap to 6 and size.bytes 0, although the true 536870912 fits.
    size.fits = size.fits && exact == size.bytes;
    return size;
}

// Serves both calls of the protocol, the size query and the move, so the two agree on the size for
// equal arguments.
unsigned long Transform(Mapping mapping, unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                        const unsigned char* source, unsigned char* destination) {
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24) return kTransformDepthRefused;
    const OutputSize size = SizeOf(mapping, width, height, bitsPerPixel);
    // A skipped move is not reported: the return value is the same either way, so callers must
    // check for overflow themselves, as TransformRecord does before allocating.
    if (destination != nullptr && size.fits) {
        // Narrowing loses nothing for a non-empty image, since size.fits bounds both dimensions.
        const auto width32 = static_cast<std::uint32_t>(width);
        const auto height32 = static_cast<std::uint32_t>(height);
        if (bitsPerPixel == 1)
            imageops::MoveBits(mapping, width32, height32, source, destination);
        else
            imageops::MoveBytes(mapping, width32, height32, bitsPerPixel / 8, source, destination);
    }
    return size.bytes;
}

}  // namespace

CImageTransform::CImageTransform() = default;

// There is no state to copy, so the argument is ignored.
CImageTransform::CImageTransform(const CImageTransform&) {}

CImageTransform& CImageTransform::operator=(const CImageTransform&) { return *this; }

CImageTransform::~CImageTransform() = default;

// Being static, the five transforms convert to plain function pointers, which is how
// TransformRecord receives them; a signature change must be matched in its RawTransform type.
unsigned long CImageTransform::Rotate90(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                        unsigned char* source, unsigned char* destination) {
    return Transform(Mapping::Rotate90, width, height, bitsPerPixel, source, destination);
}

unsigned long CImageTransform::Rotate180(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                         unsigned char* source, unsigned char* destination) {
    return Transform(Mapping::Rotate180, width, height, bitsPerPixel, source, destination);
}

unsigned long CImageTransform::Rotate270(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                         unsigned char* source, unsigned char* destination) {
    return Transform(Mapping::Rotate270, width, height, bitsPerPixel, source, destination);
}

unsigned long CImageTransform::VerticalFlip(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                            unsigned char* source, unsigned char* destination) {
    return Transform(Mapping::VerticalFlip, width, height, bitsPerPixel, source, destination);
}

// At 8 and 24 bits this ends in whole-row copies in MoveBytes, with no per-pixel kernel.
unsigned long CImageTransform::HorizontalFlip(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                              unsigned char* source, unsigned char* destination) {
    return Transform(Mapping::HorizontalFlip, width, height, bitsPerPixel, source, destination);
}
