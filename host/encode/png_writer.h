// Writes an 8-bit RGB image as a PNG file.
//
//   WriteRgbPng   rows of red, green, blue bytes to path, with the resolution in pHYs
#pragma once

#include <cstdint>
#include <string>

// Writes width x height pixels of 3 bytes (red, green, blue) from rgb, rows
// strideBytes apart, to a new file at path; resolution in dots per inch
// (0: none recorded). False with error set on failure.
bool WriteRgbPng(const std::string& path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                 std::size_t strideBytes, std::uint32_t resolution, std::string* error);
