// PDF colour spaces as the image path reads them: their family, component
// count and, for Indexed, the palette in RGB.
//
//   ColourSpace        what a colour space is
//   ReadColourSpace    a colour space object (a name, a resource name or an array)
#pragma once

#include "bitmap/bitmap_data.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

namespace blankpage::decode {

struct ColourSpace {
    enum class Family { Gray, Rgb, Cmyk, Indexed };
    Family family = Family::Gray;
    int components = 1;
    std::vector<RgbTriple> palette;  // Indexed: hival + 1 entries (at most 256)
};

// The colour space of object, with named colour spaces looked up in
// resources' /ColorSpace. False with why set for the families the image
// path does not read (Lab, Separation, DeviceN, Pattern, unknown names);
// false with *damaged set and why when the colour space is broken (an
// Indexed lookup table too short, say).
bool ReadColourSpace(QPDFObjectHandle object, QPDFObjectHandle resources, ColourSpace* space, std::string* why,
                     bool* damaged);

}  // namespace blankpage::decode
