// Encodes an 8-bit RGB, gray or palette image as a PNG file's bytes.
//
//   PngImage     the pixels: rows, their kind, the palette, the resolution
//   EncodePng    the PNG file's bytes, in memory
//   WritePng     the same written to a new file
//
// The data is compressed for speed (zlib level 1, the Sub filter; palette
// images with the Up filter and zlib's runs only): pictures are written for
// every page of a report, and a higher level makes them only a little
// smaller for several times the time. A picture encoded in a worker process and written by the run is the
// same file as one written where it was drawn.
#pragma once

#include "host/encode/output_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace blankpage::encode {

struct PngImage {
    enum class Kind { Rgb, Gray, Palette };
    Kind kind = Kind::Gray;
    const std::uint8_t* pixels = nullptr;  // rows of width * (3 for Rgb, else 1) bytes, strideBytes apart
    std::uint32_t width = 0, height = 0;
    std::size_t strideBytes = 0;
    const std::uint8_t* palette = nullptr;  // Palette: red, green, blue bytes of paletteSize entries (1..256)
    std::size_t paletteSize = 0;            // every index below it
    std::uint32_t resolution = 0;           // dots per inch in pHYs; 0: none recorded
};

// The PNG bytes of image into *png; an Output failure (OutOfMemory) when
// they cannot be made.
page::Status EncodePng(const PngImage& image, std::string* png);
// Writes image as a PNG to a new file at path; an Output failure when it cannot.
page::Status WritePng(const std::string& path, const PngImage& image);

}  // namespace blankpage::encode
