// The bit tricks of the 1-bit transforms, each named once (a pixel's bit and
// a row's bytes: bitmap/raster_arithmetic.h).
//
//   RowBytes1Bit                    PackedRowBytes of a 1-bit row, as a 32-bit count
//   LeadingBits                     the pixel bits of a last row byte
//   kReversedByte                   the eight bits of every byte in reverse order
//   ReverseBitsInEachByte64         the same for the eight bytes of a word at once
//   FlipAntiDiagonal8x8             8x8 bit-block transpose across the anti-diagonal
//   KeepFillBits                    merge a last row byte, keeping its fill bits
//   ByteSwap64                           the eight bytes of a word in reverse order
//   StoreBigEndian64                     a word as eight row bytes, top byte first
//   LoadLittleEndian64                   eight row bytes as one word, first byte at the bottom
//
// 1-bit rows are most significant bit first: pixel x is bit 7 - x % 8 of
// byte x / 8. A row of w pixels holds (w + 7) / 8 bytes; the low 8 - w % 8
// bits of its last byte (when w % 8 != 0) belong to no pixel: the fill bits.
#pragma once

#include "bitmap/raster_arithmetic.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace imageops::bits {

// Bytes of a 1-bit row of width pixels (at most 2^29, so the count fits).
constexpr std::uint32_t RowBytes1Bit(std::uint32_t width) {
    return static_cast<std::uint32_t>(PackedRowBytes(1, width));
}

// The high `pixels` bits of a byte (pixels 1..8): the pixel bits of a last
// row byte that holds that many pixels.
constexpr std::uint8_t LeadingBits(std::uint32_t pixels) { return static_cast<std::uint8_t>(0xFF00u >> pixels); }

// The byte whose pixel bits (the set bits of pixelMask) come from fresh and
// whose other bits, the fill bits, keep their old values.
constexpr std::uint8_t KeepFillBits(std::uint8_t old, std::uint8_t fresh, std::uint8_t pixelMask) {
    return static_cast<std::uint8_t>((old & ~pixelMask) | (fresh & pixelMask));
}

constexpr std::uint8_t ReverseByte(std::uint32_t byte) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < 8; ++i) reversed |= ((byte >> i) & 1u) << (7 - i);
    return static_cast<std::uint8_t>(reversed);
}

constexpr std::array<std::uint8_t, 256> MakeReversedByteTable() {
    std::array<std::uint8_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) table[byte] = ReverseByte(byte);
    return table;
}

// kReversedByte[b]: the eight pixels of b in mirror order.
inline constexpr std::array<std::uint8_t, 256> kReversedByte = MakeReversedByteTable();
static_assert(kReversedByte[0x80] == 0x01 && kReversedByte[0xC4] == 0x23);

// Swaps the bits selected by mask with the bits shift places above them.
constexpr std::uint64_t DeltaSwap(std::uint64_t x, std::uint64_t mask, unsigned shift) {
    const std::uint64_t t = ((x >> shift) ^ x) & mask;
    return x ^ t ^ (t << shift);
}

// Each of the eight bytes of x with its bits in reverse order, bytes in place.
constexpr std::uint64_t ReverseBitsInEachByte64(std::uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}
static_assert(ReverseBitsInEachByte64(0x80C4000000000001ull) == 0x0123000000000080ull);

// An 8x8 bit block held as a word: byte r (bits 8r .. 8r+7) is block row r,
// bit c of it is block column c. Returns the block transposed across its
// anti-diagonal: bit (r, c) moves to (7 - c, 7 - r). Three swaps, of 4x4,
// 2x2 and 1x1 sub-blocks, each with its mirror sub-block.
constexpr std::uint64_t FlipAntiDiagonal8x8(std::uint64_t x) {
    x = DeltaSwap(x, 0x000000000F0F0F0Full, 36);
    x = DeltaSwap(x, 0x0000333300003333ull, 18);
    return DeltaSwap(x, 0x0055005500550055ull, 9);
}
// Bit (0, 0) goes to (7, 7), bit (0, 7) stays, bit (1, 0) goes to (7, 6).
static_assert(FlipAntiDiagonal8x8(1) == 1ull << 63 && FlipAntiDiagonal8x8(0x80) == 0x80);
static_assert(FlipAntiDiagonal8x8(0x100) == 1ull << 62);

constexpr std::uint64_t ByteSwap64(std::uint64_t x) {
#if defined(__GNUC__)
    return __builtin_bswap64(x);
#else
    x = ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
    x = ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
    return (x >> 32) | (x << 32);
#endif
}

// The machine's own order of the bytes of a word.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kBigEndianMachine = true;
#else
constexpr bool kBigEndianMachine = false;
#endif

// Eight bytes as one word, p[0] in the least significant byte.
inline std::uint64_t LoadLittleEndian64(const std::uint8_t* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    return kBigEndianMachine ? ByteSwap64(word) : word;
}

// Stores a word as eight bytes, its most significant byte in p[0].
inline void StoreBigEndian64(std::uint8_t* p, std::uint64_t word) {
    if (!kBigEndianMachine) word = ByteSwap64(word);
    std::memcpy(p, &word, 8);
}

}  // namespace imageops::bits
