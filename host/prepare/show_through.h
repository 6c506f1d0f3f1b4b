// Show-through removal for duplex scans: the back side of a sheet shows a
// faint, mirrored copy of its front side through the paper. The front is
// mirrored, registered to the back, blurred as the paper blurs it, scaled by
// the opacity that best explains the back's faint marks, and added back.
//
//   SubtractShowThroughGray   on gray pixels, into a buffer of the back's size
//   ShowThroughResult         what was found: mirror, shift, blur, opacity
#pragma once

#include "host/page/status.h"
#include "host/prepare/gray_image.h"

#include <cstdint>
#include <string>

namespace blankpage::prepare {

struct ShowThroughResult {
    bool found = false;             // the registered front explains faint marks of the back
    bool mirroredLeftRight = true;  // the sheet turned about its vertical axis; false: its horizontal one
    // A back pixel (x, y) lies under the mirrored front's pixel (x - shiftX, y - shiftY).
    std::int32_t shiftX = 0, shiftY = 0;
    std::int32_t blurRadius = 0;  // pixels of the box blur the paper applied
    double opacity = 0;           // darkness on the back per level of darkness on the front, 0..1
    double correlation = 0;       // of the back's and the registered front's darkness, -1..1
    std::uint64_t pixelsChanged = 0;
};

// The farthest the two sides of a sheet may be shifted against each other.
constexpr double kShowThroughSearchMillimetres = 10.0;

// Writes back, with the show-through of front removed, to out (back.height
// rows of back.width bytes). When no show-through is found (found false)
// out receives back unchanged. The sides may differ in size; the front's
// resolution is taken to be the back's. A failure (OutOfMemory) only when
// memory runs short.
page::Status SubtractShowThroughGray(const GrayImage& back, const GrayImage& front, std::uint8_t* out,
                                     ShowThroughResult* result);

}  // namespace blankpage::prepare
