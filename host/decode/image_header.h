// The size of a PNG or JPEG page read from the start of its file, without
// decoding it: what the listing of a run's pages counts its work by.
//
//   PngPixelBytes    width x height x bits per pixel / 8 of the IHDR chunk
//   JpegPixelBytes   width x height x components x precision / 8 of the first frame header (SOFn)
//
// Both read only the bytes they need and answer 0 for a file they cannot
// read or make sense of; the page's decoding tells what is wrong with it.
#pragma once

#include <cstdint>
#include <string>

namespace blankpage::decode {

std::uint64_t PngPixelBytes(const std::string& path);
std::uint64_t JpegPixelBytes(const std::string& path);

}  // namespace blankpage::decode
