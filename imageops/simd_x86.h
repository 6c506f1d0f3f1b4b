// SSE2 building blocks of the x86 transform kernels (only where KTO_SIMD_X86).
//
//   TransposeBytes16x16    v[q] byte m <- v[m] byte q
//   ReverseBytes16         the sixteen bytes in reverse order
//   Load16 / Store16       unaligned 16-byte access
#pragma once

#include "imageops/kernel_parts.h"

#if KTO_SIMD_X86
#include <emmintrin.h>

// The byte shuffle that reverses sixteen bytes.
#define KTO_BYTES_BACKWARDS 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0

namespace imageops::x86 {

// Transposes a 16x16 byte block held as sixteen rows: afterwards v[q] byte m
// is what v[m] byte q was. Four rounds of interleaving, 1, 2, 4 and 8 bytes wide.
inline void TransposeBytes16x16(__m128i v[16]) {
    __m128i t[16];
    // t[2p + h]: 16-bit units = columns 8h .. 8h + 7 of rows 2p, 2p + 1.
    for (int p = 0; p < 8; ++p) {
        t[2 * p] = _mm_unpacklo_epi8(v[2 * p], v[2 * p + 1]);
        t[2 * p + 1] = _mm_unpackhi_epi8(v[2 * p], v[2 * p + 1]);
    }
    // s[4r + g]: 32-bit units = columns 4g .. 4g + 3 of rows 4r .. 4r + 3.
    __m128i s[16];
    for (int r = 0; r < 4; ++r) {
        s[4 * r + 0] = _mm_unpacklo_epi16(t[4 * r], t[4 * r + 2]);
        s[4 * r + 1] = _mm_unpackhi_epi16(t[4 * r], t[4 * r + 2]);
        s[4 * r + 2] = _mm_unpacklo_epi16(t[4 * r + 1], t[4 * r + 3]);
        s[4 * r + 3] = _mm_unpackhi_epi16(t[4 * r + 1], t[4 * r + 3]);
    }
    // t[8h + e]: 64-bit units = columns 2e, 2e + 1 of rows 8h .. 8h + 7.
    for (int h = 0; h < 2; ++h)
        for (int g = 0; g < 4; ++g) {
            t[8 * h + 2 * g] = _mm_unpacklo_epi32(s[8 * h + g], s[8 * h + 4 + g]);
            t[8 * h + 2 * g + 1] = _mm_unpackhi_epi32(s[8 * h + g], s[8 * h + 4 + g]);
        }
    for (int e = 0; e < 8; ++e) {
        v[2 * e] = _mm_unpacklo_epi64(t[e], t[8 + e]);
        v[2 * e + 1] = _mm_unpackhi_epi64(t[e], t[8 + e]);
    }
}

inline __m128i ReverseBytes16(__m128i v) {
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));    // 32-bit units reversed
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));  // 16-bit units swapped in each
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));  // bytes swapped in each
}

inline __m128i Load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace imageops::x86

#endif
