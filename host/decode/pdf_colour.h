// PDF colour spaces as the image path reads them: their family, component
// count and, for Indexed, the palette in RGB.
//
//   ColourSpace        what a colour space is
//   ReadColourSpace    a colour space object (a name, a resource name or an array)
#pragma once

#include "bitmap/bitmap_data.h"
#include "host/page/status.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

namespace blankpage::decode {

struct ColourSpace {
    enum class Family { Gray, Rgb, Cmyk, Indexed };
    Family family = Family::Gray;
    int components = 1;
    std::vector<RgbTriple> palette;  // Indexed: hival + 1 entries (at most 256)
    // What the space is when the image path does not read it (the page is
    // rendered instead): "the colour space /Lab"; "" for the spaces it reads.
    std::string unsupported;
};

// The colour space of object, with named colour spaces looked up in
// resources' /ColorSpace; its unsupported set for the families the image
// path does not read (Lab, Separation, DeviceN, Pattern, unknown names). An
// Input failure when the colour space is broken (an Indexed lookup table
// too short, say).
page::Result<ColourSpace> ReadColourSpace(QPDFObjectHandle object, QPDFObjectHandle resources);

}  // namespace blankpage::decode
