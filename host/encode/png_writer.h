// Writes an 8-bit RGB or gray image as a PNG file.
//
//   WriteRgbPng    rows of red, green, blue bytes to path, with the resolution in pHYs
//   WriteGrayPng   rows of gray bytes, likewise
//   WritePalettePng  rows of 8-bit indexes into a palette of at most 256 colours
//
// The data is compressed for speed (zlib level 1, the Sub filter; none for
// palette images): pictures
// are written for every page of a report, and a higher level makes them
// only a little smaller for several times the time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes width x height pixels of 3 bytes (red, green, blue) from rgb, rows
// strideBytes apart, to a new file at path; resolution in dots per inch
// (0: none recorded). False with error set on failure.
bool WriteRgbPng(const std::string& path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                 std::size_t strideBytes, std::uint32_t resolution, std::string* error);
// The same for width x height indexes into palette (red, green, blue bytes,
// paletteSize entries, 1..256; every index below paletteSize).
bool WritePalettePng(const std::string& path, const std::uint8_t* indexes, std::uint32_t width, std::uint32_t height,
                     std::size_t strideBytes, const std::uint8_t* palette, std::size_t paletteSize,
                     std::uint32_t resolution, std::string* error);
// The same for width x height bytes of gray (0 black .. 255 white).
bool WriteGrayPng(const std::string& path, const std::uint8_t* gray, std::uint32_t width, std::uint32_t height,
                  std::size_t strideBytes, std::uint32_t resolution, std::string* error);
