// The gray pixels the preparation steps read, and the page geometry in
// millimetres that they share.
//
//   GrayImage              a read-only view of 8-bit gray rows
//   GeometryResolution     the dots per inch the steps measure with
//   MillimetresToPixels    a length on the page in pixels
#pragma once

#include <cmath>
#include <cstdint>

namespace blankpage::prepare {

// height rows of stride bytes from pixels, width bytes of each used, one
// byte per pixel, 0 black .. 255 white. Sizes fit Leptonica's signed 32-bit
// arithmetic; the preparation checks that before it makes a view.
struct GrayImage {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int32_t resolution = 300;  // dots per inch, as GeometryResolution gives it

    const std::uint8_t* Row(std::int32_t y) const { return pixels + static_cast<std::ptrdiff_t>(y) * stride; }
};

// The resolution the geometry uses: the record's, or 300 when it is below
// 12 dpi (as the detector takes it) or beyond 1,000,000.
inline std::int32_t GeometryResolution(std::uint32_t resolution) {
    return resolution < 12 || resolution > 1000000 ? 300 : static_cast<std::int32_t>(resolution);
}

// millimetres at dpi dots per inch, rounded to whole pixels (at least 0).
inline std::int32_t MillimetresToPixels(double millimetres, std::int32_t dpi) {
    const double pixels = std::lround(millimetres * dpi / 25.4);
    return pixels < 0 ? 0 : static_cast<std::int32_t>(pixels);
}

// The detector's quarter inch: its tile size and the margin it leaves.
inline std::int32_t QuarterInchPixels(std::int32_t dpi) { return dpi / 4; }

}  // namespace blankpage::prepare
