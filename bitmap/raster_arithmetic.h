// The arithmetic of raster buffers, each rule written once: checked products
// for byte counts, the bytes of a row, and where a pixel of a 1-bit row sits.
// Used by the bitmap library, the image operations and the host.
//
//   MultiplySize       a * b as a size_t byte count, or refusal
//   FitsIn32           a value that fits in 32 bits
//   MultiplyWithin32   a * b when both and the product fit in 32 bits, or refusal
//   PackedRowBytes     bytes of a row of width pixels at a depth, without padding
//   BitMask / BitOf    pixel x of a 1-bit row: its bit in its byte, its value
//
// 1-bit rows are most significant bit first: pixel x is bit 7 - x % 8 of
// byte x / 8; the bits after a row's last pixel belong to no pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

// Byte count a * b as a size_t in *product; false, *product untouched, when
// it does not fit.
inline bool MultiplySize(std::uint64_t a, std::uint64_t b, std::size_t* product) noexcept {
    constexpr std::uint64_t kMaxSize = std::numeric_limits<std::size_t>::max();
    if (a != 0 && b > kMaxSize / a) return false;
    *product = static_cast<std::size_t>(a * b);
    return true;
}

// True when value is at most 2^32 - 1. A function rather than a comparison,
// so that a caller's 32-bit unsigned long meets no comparison that is always
// true.
constexpr bool FitsIn32(std::uint64_t value) noexcept { return value <= 0xFFFFFFFFu; }

// a * b in *product when a, b and the product all fit in 32 bits; false,
// *product untouched, otherwise.
inline bool MultiplyWithin32(std::uint64_t a, std::uint64_t b, std::uint32_t* product) noexcept {
    if (!FitsIn32(a) || !FitsIn32(b) || (a != 0 && b > 0xFFFFFFFFu / a)) return false;
    *product = static_cast<std::uint32_t>(a * b);
    return true;
}

// Bytes of a row of width pixels at bitsPerPixel (1 to 32), rounded up to a
// whole byte: (bitsPerPixel * width + 7) / 8, exact for any width below 2^58.
constexpr std::uint64_t PackedRowBytes(std::uint32_t bitsPerPixel, std::uint64_t width) noexcept {
    return (bitsPerPixel * width + 7) / 8;
}

// The bit of pixel x within its byte of a 1-bit row.
constexpr std::uint8_t BitMask(std::uint32_t x) noexcept { return static_cast<std::uint8_t>(0x80u >> (x & 7)); }

// Pixel x of a 1-bit row, 0 or 1.
constexpr std::uint32_t BitOf(const std::uint8_t* row, std::uint32_t x) noexcept {
    return (row[x >> 3] >> (7 - (x & 7))) & 1u;
}
