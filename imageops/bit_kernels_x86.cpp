// x86 kernels of the 1-bit transforms: SSE2 quarter turns over 16-line by
// 16-byte blocks (one byte transpose, then eight bit planes read with
// movemask); SSSE3 and AVX2 mirrors (bits reversed by nibble tables).
#include "imageops/bit_tricks.h"
#include "imageops/kernel_parts.h"
#include "imageops/simd_x86.h"

#if KTO_SIMD_X86

#include <immintrin.h>

#include <cstring>

namespace imageops {

BitBlocksDone TransposeBitsSse2(const QuarterTurn& turn) {
    const std::uint32_t lines = turn.lines & ~15u;
    const std::uint32_t byteColumns = (turn.columns / 8) & ~15u;  // whole bytes of the source rows only
    for (std::uint32_t i = 0; i < lines; i += 16) {
        // Lane m of a transposed column holds line i + 7 - m (m < 8) or
        // i + 23 - m (m >= 8), so that movemask, whose bit m is lane m's top
        // bit, yields the two destination bytes i / 8 and i / 8 + 1 in
        // little-endian order, first line in the top bit of each.
        const std::uint8_t* line[16];
        for (std::uint32_t m = 0; m < 16; ++m) line[m] = turn.Line(i + (m < 8 ? 7 - m : 23 - m));
        for (std::uint32_t c = 0; c < byteColumns; c += 16) {
            __m128i v[16];
            for (std::uint32_t m = 0; m < 16; ++m) v[m] = x86::Load16(line[m] + c);
            x86::TransposeBytes16x16(v);
            for (std::uint32_t q = 0; q < 16; ++q) {
                __m128i column = v[q];  // source byte column c + q of the sixteen lines
                for (std::uint32_t b = 0; b < 8; ++b) {
                    const auto plane = static_cast<std::uint16_t>(_mm_movemask_epi8(column));
                    std::memcpy(turn.DstRow(8 * (c + q) + b) + i / 8, &plane, 2);
                    column = _mm_add_epi8(column, column);  // next pixel into the top bits
                }
            }
        }
    }
    return BitBlocksDone{lines, byteColumns};
}

// The mirrors. With shift = 8 * rowBytes - width unused bits at the row's end,
// destination byte k is the bit reversal of
//   u[m] = src[m] >> shift | src[m - 1] << (8 - shift)   (low 8 bits), m = rowBytes - 1 - k,
// so a vector of u over source bytes m .. m + n - 1 is bit-reversed per byte,
// then stored in reverse byte order as destination bytes rowBytes - m - n ..
// rowBytes - 1 - m. The source is read from its start; with shift != 0 from
// byte 1, so that src[m - 1] exists, and destination byte rowBytes - 1, the
// one with fill bits, is left to MirrorBitRowRange. A row of at least one
// vector ends with a vector over its last source bytes, which may write some
// whole destination bytes a second time with the same values; shorter rows
// go to MirrorBitRowRange whole.

namespace {

// Byte n: nibble n with its four bits reversed (shifted left by 4, the table
// of the high nibbles).
#define KTO_REVERSED_NIBBLES \
    0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09, 0x05, 0x0D, 0x03, 0x0B, 0x07, 0x0F

// The shift counts and byte masks of u for one row.
struct RowShift {
    std::uint32_t shift;
    __m128i count;             // shift
    __m128i countBack;         // 8 - shift
    std::uint8_t ownLowBits;   // what a byte keeps of itself shifted right
    std::uint8_t ownHighBits;  // what a byte keeps of itself shifted left by 8 - shift
};

RowShift MakeRowShift(std::uint32_t shift) {
    return RowShift{shift, _mm_cvtsi32_si128(static_cast<int>(shift)), _mm_cvtsi32_si128(static_cast<int>(8 - shift)),
                    static_cast<std::uint8_t>(0xFFu >> shift),
                    static_cast<std::uint8_t>((0xFFu << (8 - shift)) & 0xFF)};
}

// Source bytes m .. m + 15 (m >= 1 when shift != 0) to destination bytes
// rowBytes - 16 - m .. rowBytes - 1 - m.
KTO_TARGET_SSSE3 inline void MirrorBits16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t rowBytes,
                                          std::uint32_t m, const RowShift& row) {
    __m128i u = x86::Load16(src + m);
    if (row.shift != 0)
        u = _mm_or_si128(_mm_and_si128(_mm_srl_epi16(u, row.count), _mm_set1_epi8(static_cast<char>(row.ownLowBits))),
                         _mm_and_si128(_mm_sll_epi16(x86::Load16(src + m - 1), row.countBack),
                                       _mm_set1_epi8(static_cast<char>(row.ownHighBits))));
    const __m128i lowNibble = _mm_set1_epi8(0x0F);
    const __m128i reversedLow = _mm_setr_epi8(KTO_REVERSED_NIBBLES);
    const __m128i reversedHigh = _mm_slli_epi16(reversedLow, 4);
    u = _mm_or_si128(_mm_shuffle_epi8(reversedHigh, _mm_and_si128(u, lowNibble)),
                     _mm_shuffle_epi8(reversedLow, _mm_and_si128(_mm_srli_epi16(u, 4), lowNibble)));
    x86::Store16(dst + rowBytes - 16 - m, _mm_shuffle_epi8(u, _mm_setr_epi8(KTO_BYTES_BACKWARDS)));
}

// The same for source bytes m .. m + 31.
KTO_TARGET_AVX2 inline void MirrorBits32(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t rowBytes,
                                         std::uint32_t m, const RowShift& row) {
    __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + m));
    if (row.shift != 0) {
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + m - 1));
        u = _mm256_or_si256(_mm256_and_si256(_mm256_srl_epi16(u, row.count),
                                             _mm256_set1_epi8(static_cast<char>(row.ownLowBits))),
                            _mm256_and_si256(_mm256_sll_epi16(before, row.countBack),
                                             _mm256_set1_epi8(static_cast<char>(row.ownHighBits))));
    }
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    const __m256i reversedLow = _mm256_setr_epi8(KTO_REVERSED_NIBBLES, KTO_REVERSED_NIBBLES);
    const __m256i reversedHigh = _mm256_slli_epi16(reversedLow, 4);
    u = _mm256_or_si256(_mm256_shuffle_epi8(reversedHigh, _mm256_and_si256(u, lowNibble)),
                        _mm256_shuffle_epi8(reversedLow, _mm256_and_si256(_mm256_srli_epi16(u, 4), lowNibble)));
    // Bytes reversed within each half, then the halves swapped.
    u = _mm256_shuffle_epi8(u, _mm256_setr_epi8(KTO_BYTES_BACKWARDS, KTO_BYTES_BACKWARDS));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + rowBytes - 32 - m), _mm256_permute4x64_epi64(u, 0x4E));
}

}  // namespace

KTO_TARGET_SSSE3 void MirrorBitRowSsse3(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    const std::uint32_t rowBytes = bits::RowBytes1Bit(width);
    const RowShift row = MakeRowShift(8 * rowBytes - width);
    const std::uint32_t firstByte = row.shift != 0 ? 1 : 0;
    std::uint32_t wholeEnd = rowBytes - firstByte;  // destination bytes [0, wholeEnd) are whole
    if (wholeEnd >= 16) {
        for (std::uint32_t m = firstByte; rowBytes - m > 16; m += 16) MirrorBits16(src, dst, rowBytes, m, row);
        MirrorBits16(src, dst, rowBytes, rowBytes - 16, row);
        wholeEnd = 0;
    }
    MirrorBitRowRange(src, dst, width, 0, wholeEnd);
    MirrorBitRowRange(src, dst, width, rowBytes - firstByte, rowBytes);
}

KTO_TARGET_AVX2 void MirrorBitRowAvx2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    const std::uint32_t rowBytes = bits::RowBytes1Bit(width);
    const RowShift row = MakeRowShift(8 * rowBytes - width);
    const std::uint32_t firstByte = row.shift != 0 ? 1 : 0;
    // destination bytes [0, rowBytes - firstByte) are whole
    if (rowBytes - firstByte < 32) return MirrorBitRowSsse3(src, dst, width);
    for (std::uint32_t m = firstByte; rowBytes - m > 32; m += 32) MirrorBits32(src, dst, rowBytes, m, row);
    MirrorBits32(src, dst, rowBytes, rowBytes - 32, row);
    MirrorBitRowRange(src, dst, width, rowBytes - firstByte, rowBytes);
}

}  // namespace imageops

#endif
