// The loops over the packed rows of a black-and-white page that let the
// preparation read such a page without making it gray first. A row holds
// pixel x in byte x / 8 at bit 7 - x % 8, set for white (level 255 once
// gray), clear for black (level 0), as BlackWhiteRowToGray reads it. Each
// works a byte or a word at a time; the tests hold each to a per-pixel
// reference.
//
//   CountWhitePixels   the set bits of pixels [first, end)
//   HasBlackPixel      whether a pixel of [first, end) is clear
//   MarkBlackPixels    Leptonica mask bits set for the clear pixels of [first, end)
//
// Leptonica's 1-bit rows: 32-bit words in the machine's byte order, pixel x
// in word x / 32 at bit 31 - x % 32; a set bit is a marked pixel.
#pragma once

#include <cstdint>

namespace blankpage::prepare::black_white_kernels {

// The white pixels among pixels first..end-1 of bits (0 <= first <= end).
std::uint32_t CountWhitePixels(const std::uint8_t* bits, std::int32_t first, std::int32_t end);

// True when one of pixels first..end-1 of bits is black.
bool HasBlackPixel(const std::uint8_t* bits, std::int32_t first, std::int32_t end);

// Sets the mask bit in words of every black pixel among first..end-1; other
// bits are left as they are. The same bits as prepare_kernels::MarkDarkPixels
// on the row made gray, for any level below from 1 to 255.
void MarkBlackPixels(const std::uint8_t* bits, std::int32_t first, std::int32_t end, std::uint32_t* words);

}  // namespace blankpage::prepare::black_white_kernels
