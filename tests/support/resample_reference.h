// The RGB conversion and the three resizes written out pixel by pixel, as
// they are defined, for comparison with the fast kernels in the tests and
// the fuzzers.
//
//   ReferenceRgb         toRGB's converters (nullopt when they refuse)
//   ReferenceBilinear    ResizeBilinear's bytes, SampleBilinear at every pixel
//   Rows24Of             the 24-bit rows the nearest and fixed resizes read
//   ReferenceNearest     ResizeNearest's bytes
//   ReferenceFixed       ResizeBilinearFixed's bytes
//   ReferenceResolution  the resolution of a resized record
#pragma once

#include "bitmap/bitmap_data.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Gray bytes read directly, black-and-white through the channel readers,
// indexed through the palette with the "greater than count" test. nullopt
// when the conversion fails or the format has none.
std::optional<Bytes> ReferenceRgb(const BitmapData& source);

// 3 bytes per output pixel, rows unpadded.
Bytes ReferenceBilinear(const BitmapData& source, std::uint32_t dstW, std::uint32_t dstH);

// 24-bit rows as the nearest and fixed resizes see them: the source's own
// bytes through its stride, or the RGB conversion of a gray, black-and-white
// or indexed source. nullopt when there are none.
struct Rows24 {
    Bytes bytes;
    std::size_t stride;
    std::uint32_t width, height;
    const std::uint8_t* Pixel(std::uint32_t x, std::uint32_t y) const { return &bytes[y * stride + 3 * x]; }
};
std::optional<Rows24> Rows24Of(const BitmapData& source);

Bytes ReferenceNearest(const Rows24& source, std::uint32_t dstW, std::uint32_t dstH);
// The four-weight blend, the right neighbours clamped to the row's last pixel.
Bytes ReferenceFixed(const Rows24& source, std::uint32_t dstW, std::uint32_t dstH);

std::uint32_t ReferenceResolution(std::uint32_t resolution, std::uint32_t srcW, std::uint32_t dstW);
