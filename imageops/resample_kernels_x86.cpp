// The SSE2 and AVX2 kernel sets of the bilinear resizes (see
// resample_kernels.h). They compute the same double products and sums as the
// portable set, lane by lane, and convert with truncation, so they give the
// same bytes. SSE2 is the x86 baseline; the AVX2 functions carry their own
// target attribute and run only when the processor reports AVX2.
//
// An RGB pixel is read as 4 bytes (its 3 and the next pixel's first) only for
// the columns counted in wideReadCount, and written as 4 bytes whose last
// byte the next pixel overwrites (rows of blended values have a spare slot).
#include "imageops/resample_kernels.h"

#if KTO_IMAGEOPS_SSE2

#include <emmintrin.h>
#if KTO_IMAGEOPS_AVX2
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstring>

namespace imageops::kernels {
namespace {

inline __m128i Load4(const std::uint8_t* bytes) {
    std::int32_t word;
    std::memcpy(&word, bytes, 4);
    return _mm_cvtsi32_si128(word);
}

inline void Store4(std::uint8_t* bytes, __m128i value) {
    const std::int32_t word = _mm_cvtsi128_si32(value);
    std::memcpy(bytes, &word, 4);
}

// Four 32-bit values 0..255 to their low bytes, in the low 4 bytes.
inline __m128i NarrowToBytes(__m128i values) {
    const __m128i words = _mm_packs_epi32(values, values);
    return _mm_packus_epi16(words, words);
}

// Four bytes widened to 32-bit lanes.
inline __m128i WidenBytes(__m128i bytes) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
}

// trunc(a * wa + b * wb) of the two lanes.
inline __m128i BlendPair(__m128i a, __m128d wa, __m128i b, __m128d wb) {
    const __m128d sum = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(a), wa), _mm_mul_pd(_mm_cvtepi32_pd(b), wb));
    return _mm_cvttpd_epi32(sum);
}

// trunc(a * wa + b * wb) of four 32-bit lanes, two at a time.
inline __m128i BlendQuad(__m128i a, __m128d waLow, __m128d waHigh, __m128i b, __m128d wbLow, __m128d wbHigh) {
    const __m128i low = BlendPair(a, waLow, b, wbLow);
    const __m128i high = BlendPair(_mm_srli_si128(a, 8), waHigh, _mm_srli_si128(b, 8), wbHigh);
    return _mm_unpacklo_epi64(low, high);
}

void BlendRgbRowSse2(const std::uint8_t* row, const ColumnTaps& taps, std::uint8_t* out) {
    std::uint32_t x = 0;
    for (; x < taps.wideReadCount; ++x) {
        const __m128i a = WidenBytes(Load4(row + 3 * static_cast<std::size_t>(taps.first[x])));
        const __m128i b = WidenBytes(Load4(row + 3 * static_cast<std::size_t>(taps.second[x])));
        const __m128d wa = _mm_set1_pd(taps.firstWeight[x]);
        const __m128d wb = _mm_set1_pd(taps.secondWeight[x]);
        Store4(out + 3 * static_cast<std::size_t>(x), NarrowToBytes(BlendQuad(a, wa, wa, b, wb, wb)));
    }
    BlendRgbColumnsPortable(row, taps, x, out);
}

inline __m128i GatherFour(const std::uint8_t* row, const std::uint32_t* columns) {
    return _mm_setr_epi32(row[columns[0]], row[columns[1]], row[columns[2]], row[columns[3]]);
}

void BlendGrayRowSse2(const std::uint8_t* row, const ColumnTaps& taps, std::uint8_t* out) {
    std::uint32_t x = 0;
    for (; x + 4 <= taps.count; x += 4) {
        const __m128i a = GatherFour(row, taps.first + x);
        const __m128i b = GatherFour(row, taps.second + x);
        const __m128i values = BlendQuad(a, _mm_loadu_pd(taps.firstWeight + x), _mm_loadu_pd(taps.firstWeight + x + 2), b,
                                         _mm_loadu_pd(taps.secondWeight + x), _mm_loadu_pd(taps.secondWeight + x + 2));
        Store4(out + x, NarrowToBytes(values));
    }
    BlendGrayColumnsPortable(row, taps, x, out);
}

void BlendRowsSse2(const std::uint8_t* upper, const std::uint8_t* lower, double upperWeight, double lowerWeight,
                   std::uint32_t count, std::uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128d wa = _mm_set1_pd(upperWeight);
    const __m128d wb = _mm_set1_pd(lowerWeight);
    std::uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper + k)), zero);
        const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower + k)), zero);
        const __m128i low = BlendQuad(_mm_unpacklo_epi16(a, zero), wa, wa, _mm_unpacklo_epi16(b, zero), wb, wb);
        const __m128i high = BlendQuad(_mm_unpackhi_epi16(a, zero), wa, wa, _mm_unpackhi_epi16(b, zero), wb, wb);
        const __m128i words = _mm_packs_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
    }
    BlendValuesPortable(upper, lower, upperWeight, lowerWeight, k, count, out);
}

// The fixed-point blend of one pixel: bytes of a and b interleaved as 16-bit
// pairs (a_c, b_c), multiplied by (256 - w, w) and summed, less the bias.
inline __m128i FixedBlendPixel(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t weight) {
    const __m128i pairs = _mm_unpacklo_epi8(_mm_unpacklo_epi8(Load4(a), Load4(b)), _mm_setzero_si128());
    const __m128i weights = _mm_set1_epi32(static_cast<std::int32_t>((weight << 16) | (256 - weight)));
    return _mm_sub_epi32(_mm_madd_epi16(pairs, weights), _mm_set1_epi32(kFixedBias));
}

void FixedBlendRowSse2(const std::uint8_t* row, const FixedColumnTaps& taps, std::int16_t* out) {
    std::uint32_t x = 0;
    for (; x + 2 <= taps.wideReadCount; x += 2) {
        const __m128i left = FixedBlendPixel(row + taps.firstOffset[x], row + taps.secondOffset[x], taps.weight[x]);
        const __m128i right =
            FixedBlendPixel(row + taps.firstOffset[x + 1], row + taps.secondOffset[x + 1], taps.weight[x + 1]);
        const __m128i values = _mm_packs_epi32(left, right);  // biased values fit 16 bits
        std::int16_t* target = out + 3 * static_cast<std::size_t>(x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target), values);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + 3), _mm_srli_si128(values, 8));
    }
    FixedBlendColumnsPortable(row, taps, x, out);
}

void FixedBlendRowsSse2(const std::int16_t* upper, const std::int16_t* lower, std::uint32_t lowerWeight,
                        std::uint32_t count, std::uint8_t* out) {
    // (h_u - 32768)(256 - w) + (h_l - 32768) w + 32768 * 256 = h_u (256 - w) + h_l w
    const __m128i weights = _mm_set1_epi32(static_cast<std::int32_t>((lowerWeight << 16) | (256 - lowerWeight)));
    const __m128i unbias = _mm_set1_epi32(kFixedBias * 256);
    std::uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + k));
        const __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), unbias);
        const __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), unbias);
        const __m128i words = _mm_packs_epi32(_mm_srli_epi32(low, 16), _mm_srli_epi32(high, 16));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
    }
    FixedBlendValuesPortable(upper, lower, lowerWeight, k, count, out);
}

#if KTO_IMAGEOPS_AVX2

#define KTO_AVX2 __attribute__((target("avx2")))

// trunc(a * wa + b * wb) of four 32-bit lanes.
KTO_AVX2 inline __m128i BlendQuadAvx2(__m128i a, __m256d wa, __m128i b, __m256d wb) {
    const __m256d sum = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(a), wa), _mm256_mul_pd(_mm256_cvtepi32_pd(b), wb));
    return _mm256_cvttpd_epi32(sum);
}

KTO_AVX2 void BlendRgbRowAvx2(const std::uint8_t* row, const ColumnTaps& taps, std::uint8_t* out) {
    std::uint32_t x = 0;
    for (; x < taps.wideReadCount; ++x) {
        const __m128i a = _mm_cvtepu8_epi32(Load4(row + 3 * static_cast<std::size_t>(taps.first[x])));
        const __m128i b = _mm_cvtepu8_epi32(Load4(row + 3 * static_cast<std::size_t>(taps.second[x])));
        const __m128i values =
            BlendQuadAvx2(a, _mm256_broadcast_sd(taps.firstWeight + x), b, _mm256_broadcast_sd(taps.secondWeight + x));
        Store4(out + 3 * static_cast<std::size_t>(x), NarrowToBytes(values));
    }
    BlendRgbColumnsPortable(row, taps, x, out);
}

KTO_AVX2 void BlendGrayRowAvx2(const std::uint8_t* row, const ColumnTaps& taps, std::uint8_t* out) {
    std::uint32_t x = 0;
    for (; x + 4 <= taps.count; x += 4) {
        const __m128i values = BlendQuadAvx2(GatherFour(row, taps.first + x), _mm256_loadu_pd(taps.firstWeight + x),
                                             GatherFour(row, taps.second + x), _mm256_loadu_pd(taps.secondWeight + x));
        Store4(out + x, NarrowToBytes(values));
    }
    BlendGrayColumnsPortable(row, taps, x, out);
}

KTO_AVX2 void BlendRowsAvx2(const std::uint8_t* upper, const std::uint8_t* lower, double upperWeight,
                            double lowerWeight, std::uint32_t count, std::uint8_t* out) {
    const __m256d wa = _mm256_set1_pd(upperWeight);
    const __m256d wb = _mm256_set1_pd(lowerWeight);
    std::uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper + k)));
        const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower + k)));
        const __m128i low = BlendQuadAvx2(_mm256_castsi256_si128(a), wa, _mm256_castsi256_si128(b), wb);
        const __m128i high = BlendQuadAvx2(_mm256_extracti128_si256(a, 1), wa, _mm256_extracti128_si256(b, 1), wb);
        const __m128i words = _mm_packs_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
    }
    BlendValuesPortable(upper, lower, upperWeight, lowerWeight, k, count, out);
}

KTO_AVX2 void FixedBlendRowsAvx2(const std::int16_t* upper, const std::int16_t* lower, std::uint32_t lowerWeight,
                                 std::uint32_t count, std::uint8_t* out) {
    const __m256i weights = _mm256_set1_epi32(static_cast<std::int32_t>((lowerWeight << 16) | (256 - lowerWeight)));
    const __m256i unbias = _mm256_set1_epi32(kFixedBias * 256);
    std::uint32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + k));
        // Interleaving and packing both work within 128-bit halves, so the
        // values come out in order per half.
        const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights), unbias);
        const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights), unbias);
        const __m256i words = _mm256_packs_epi32(_mm256_srli_epi32(low, 16), _mm256_srli_epi32(high, 16));
        const __m256i bytes = _mm256_packus_epi16(words, words);  // bytes 0..7 in half 0, 8..15 in half 1
        const __m256i ordered = _mm256_permute4x64_epi64(bytes, 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(ordered));
    }
    FixedBlendValuesPortable(upper, lower, lowerWeight, k, count, out);
}

#undef KTO_AVX2

#endif  // KTO_IMAGEOPS_AVX2

}  // namespace

const BilinearKernels kSse2Bilinear = {BlendRgbRowSse2, BlendGrayRowSse2, BlendRowsSse2};
const FixedKernels kSse2Fixed = {FixedBlendRowSse2, FixedBlendRowsSse2};
#if KTO_IMAGEOPS_AVX2
const BilinearKernels kAvx2Bilinear = {BlendRgbRowAvx2, BlendGrayRowAvx2, BlendRowsAvx2};
const FixedKernels kAvx2Fixed = {FixedBlendRowSse2, FixedBlendRowsAvx2};
#endif

}  // namespace imageops::kernels

#endif  // KTO_IMAGEOPS_SSE2
