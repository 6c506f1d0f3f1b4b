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

#if KTO_SIMD_X86

#include <emmintrin.h>
#include <immintrin.h>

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
        const __m128i values = BlendQuad(a, _mm_loadu_pd(taps.firstWeight + x), _mm_loadu_pd(taps.firstWeight + x + 2),
                                         b, _mm_loadu_pd(taps.secondWeight + x),
                                         _mm_loadu_pd(taps.secondWeight + x + 2));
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

// Both passes of one output pixel: the two horizontal blends, truncated
// (cvttpd2dq) and widened back to double, then the vertical blend.
void BlendRgbRowPairSse2(const std::uint8_t* upper, const std::uint8_t* lower, const ColumnTaps& taps,
                         double upperWeight, double lowerWeight, std::uint8_t* out) {
    const __m128d wu = _mm_set1_pd(upperWeight);
    const __m128d wl = _mm_set1_pd(lowerWeight);
    // The 4-byte store of the last output pixel would pass the row's end.
    const std::uint32_t simdCount = taps.wideReadCount < taps.count ? taps.wideReadCount : taps.count - 1;
    std::uint32_t x = 0;
    for (; x < simdCount; ++x) {
        const std::size_t first = 3 * static_cast<std::size_t>(taps.first[x]);
        const std::size_t second = 3 * static_cast<std::size_t>(taps.second[x]);
        const __m128d wa = _mm_set1_pd(taps.firstWeight[x]);
        const __m128d wb = _mm_set1_pd(taps.secondWeight[x]);
        const __m128i high =
            BlendQuad(WidenBytes(Load4(upper + first)), wa, wa, WidenBytes(Load4(upper + second)), wb, wb);
        const __m128i low =
            BlendQuad(WidenBytes(Load4(lower + first)), wa, wa, WidenBytes(Load4(lower + second)), wb, wb);
        Store4(out + 3 * static_cast<std::size_t>(x), NarrowToBytes(BlendQuad(high, wu, wu, low, wl, wl)));
    }
    BlendRgbPairColumnsPortable(upper, lower, taps, upperWeight, lowerWeight, x, out);
}

void FixedBlendSourceRowsSse2(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t lowerWeight,
                              std::uint32_t count, std::int16_t* out) {
    // Products and sums stay below 65536, so 16-bit lanes hold them exactly;
    // flipping the top bit subtracts the bias.
    const __m128i zero = _mm_setzero_si128();
    const __m128i upperWeights = _mm_set1_epi16(static_cast<std::int16_t>(256 - lowerWeight));
    const __m128i lowerWeights = _mm_set1_epi16(static_cast<std::int16_t>(lowerWeight));
    const __m128i bias = _mm_set1_epi16(static_cast<std::int16_t>(0x8000));
    std::uint32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + k));
        const __m128i low = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), upperWeights),
                                          _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), lowerWeights));
        const __m128i high = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), upperWeights),
                                           _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), lowerWeights));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_xor_si128(low, bias));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), _mm_xor_si128(high, bias));
    }
    FixedBlendSourceValuesPortable(upper, lower, lowerWeight, k, count, out);
}

// (v_a (256 - w) + v_b w) >> 16 of the four values at a and b, as 32-bit lanes.
inline __m128i FixedBlendVerticalPixel(const std::int16_t* a, const std::int16_t* b, std::uint32_t weightPair) {
    const __m128i pairs = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    const __m128i sums = _mm_add_epi32(_mm_madd_epi16(pairs, _mm_set1_epi32(static_cast<std::int32_t>(weightPair))),
                                       _mm_set1_epi32(kFixedBias * 256));
    return _mm_srli_epi32(sums, 16);
}

void FixedBlendVerticalRowSse2(const std::int16_t* row, const FixedColumnTaps& taps, std::uint8_t* out) {
    std::uint32_t x = 0;
    for (; x + 3 <= taps.count; x += 2) {  // the second 4-byte store ends inside the row
        const __m128i left =
            FixedBlendVerticalPixel(row + taps.firstOffset[x], row + taps.secondOffset[x], taps.weightPair[x]);
        const __m128i right = FixedBlendVerticalPixel(row + taps.firstOffset[x + 1], row + taps.secondOffset[x + 1],
                                                      taps.weightPair[x + 1]);
        const __m128i words = _mm_packs_epi32(left, right);
        const __m128i bytes = _mm_packus_epi16(words, words);
        std::uint8_t* target = out + 3 * static_cast<std::size_t>(x);
        Store4(target, bytes);
        Store4(target + 3, _mm_srli_si128(bytes, 4));
    }
    FixedBlendVerticalColumnsPortable(row, taps, x, out);
}

// Four bytes as four doubles, exactly: each byte zero-extended into a 64-bit
// lane, ORed into the mantissa of 2^52 (giving the double 2^52 + n), less
// 2^52. Cheaper than the conversion instruction on many processors.
KTO_TARGET_AVX2 inline __m256d BytesToDoublesAvx2(__m128i fourBytes) {
    const __m256i lanes = _mm256_cvtepu8_epi64(fourBytes);
    const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(lanes, _mm256_castpd_si256(twoTo52))), twoTo52);
}

// trunc(a * wa + b * wb) of four 32-bit lanes.
KTO_TARGET_AVX2 inline __m128i BlendQuadAvx2(__m128i a, __m256d wa, __m128i b, __m256d wb) {
    const __m256d sum =
        _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(a), wa), _mm256_mul_pd(_mm256_cvtepi32_pd(b), wb));
    return _mm256_cvttpd_epi32(sum);
}

// trunc(a * wa + b * wb) of the bytes of two RGB pixels (and the byte after
// each), as doubles.
KTO_TARGET_AVX2 inline __m256d BlendPixelAvx2(const std::uint8_t* a, __m256d wa, const std::uint8_t* b, __m256d wb) {
    return _mm256_add_pd(_mm256_mul_pd(BytesToDoublesAvx2(Load4(a)), wa),
                         _mm256_mul_pd(BytesToDoublesAvx2(Load4(b)), wb));
}

KTO_TARGET_AVX2 void BlendRgbRowAvx2(const std::uint8_t* row, const ColumnTaps& taps, std::uint8_t* out) {
    // Locals, so that the byte stores cannot make the compiler reload them.
    const std::uint32_t* first = taps.first;
    const std::uint32_t* second = taps.second;
    const double* firstWeight = taps.firstWeight;
    const double* secondWeight = taps.secondWeight;
    std::uint32_t x = 0;
    for (; x < taps.wideReadCount; ++x) {
        const __m256d sum =
            BlendPixelAvx2(row + 3 * static_cast<std::size_t>(first[x]), _mm256_broadcast_sd(firstWeight + x),
                           row + 3 * static_cast<std::size_t>(second[x]), _mm256_broadcast_sd(secondWeight + x));
        Store4(out + 3 * static_cast<std::size_t>(x), NarrowToBytes(_mm256_cvttpd_epi32(sum)));
    }
    BlendRgbColumnsPortable(row, taps, x, out);
}

KTO_TARGET_AVX2 void BlendGrayRowAvx2(const std::uint8_t* row, const ColumnTaps& taps, std::uint8_t* out) {
    std::uint32_t x = 0;
    for (; x + 4 <= taps.count; x += 4) {
        const __m128i values = BlendQuadAvx2(GatherFour(row, taps.first + x), _mm256_loadu_pd(taps.firstWeight + x),
                                             GatherFour(row, taps.second + x), _mm256_loadu_pd(taps.secondWeight + x));
        Store4(out + x, NarrowToBytes(values));
    }
    BlendGrayColumnsPortable(row, taps, x, out);
}

KTO_TARGET_AVX2 void BlendRowsAvx2(const std::uint8_t* upper, const std::uint8_t* lower, double upperWeight,
                                   double lowerWeight, std::uint32_t count, std::uint8_t* out) {
    const __m256d wa = _mm256_set1_pd(upperWeight);
    const __m256d wb = _mm256_set1_pd(lowerWeight);
    std::uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper + k));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower + k));
        const __m128i low = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_mul_pd(BytesToDoublesAvx2(a), wa), _mm256_mul_pd(BytesToDoublesAvx2(b), wb)));
        const __m128i high =
            _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(BytesToDoublesAvx2(_mm_srli_si128(a, 4)), wa),
                                              _mm256_mul_pd(BytesToDoublesAvx2(_mm_srli_si128(b, 4)), wb)));
        const __m128i words = _mm_packs_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
    }
    BlendValuesPortable(upper, lower, upperWeight, lowerWeight, k, count, out);
}

// The fixed-point horizontal blend, two pixels per round: the bytes of both
// pixels and of their right neighbours interleaved as 16-bit pairs in one
// register, each half multiplied by its column's weight pair.
KTO_TARGET_AVX2 void FixedBlendRowAvx2(const std::uint8_t* row, const FixedColumnTaps& taps, std::int16_t* out) {
    const std::uint32_t* firstOffset = taps.firstOffset;
    const std::uint32_t* secondOffset = taps.secondOffset;
    const std::uint32_t* weightPair = taps.weightPair;
    const __m256i bias = _mm256_set1_epi32(kFixedBias);
    std::uint32_t x = 0;
    for (; x + 2 <= taps.wideReadCount; x += 2) {
        const __m128i left = _mm_unpacklo_epi8(Load4(row + firstOffset[x]), Load4(row + secondOffset[x]));
        const __m128i right = _mm_unpacklo_epi8(Load4(row + firstOffset[x + 1]), Load4(row + secondOffset[x + 1]));
        const __m256i pairs = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(left, right));
        const __m256i weights =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(static_cast<std::int32_t>(weightPair[x]))),
                                    _mm_set1_epi32(static_cast<std::int32_t>(weightPair[x + 1])), 1);
        const __m256i values = _mm256_sub_epi32(_mm256_madd_epi16(pairs, weights), bias);
        const __m256i packed = _mm256_packs_epi32(values, values);  // biased values fit 16 bits
        std::int16_t* target = out + 3 * static_cast<std::size_t>(x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + 3), _mm256_extracti128_si256(packed, 1));
    }
    FixedBlendColumnsPortable(row, taps, x, out);
}

KTO_TARGET_AVX2 void FixedBlendRowsAvx2(const std::int16_t* upper, const std::int16_t* lower, std::uint32_t lowerWeight,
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

// trunc(a * wa + b * wb) of the bytes of two RGB pixels, kept in double:
// truncation toward zero gives the same value as a conversion to an integer
// and back.
KTO_TARGET_AVX2 inline __m256d BlendPixelTruncatedAvx2(const std::uint8_t* a, __m256d wa, const std::uint8_t* b,
                                                       __m256d wb) {
    return _mm256_round_pd(BlendPixelAvx2(a, wa, b, wb), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// The 12 bytes of four RGB pixels as three registers of four doubles: red,
// green, blue of the first pixel and red of the second; then green, blue,
// red, green; then blue, red, green, blue.
struct TwelveDoubles {
    __m256d part[3];
};

KTO_TARGET_AVX2 inline TwelveDoubles TwelveBytesAsDoubles(__m128i bytes) {
    return TwelveDoubles{{BytesToDoublesAvx2(bytes), BytesToDoublesAvx2(_mm_srli_si128(bytes, 4)),
                          BytesToDoublesAvx2(_mm_srli_si128(bytes, 8))}};
}

// The RGB pixels at four byte offsets of a row and the pixels right after
// them, each pixel and its neighbour read as 8 bytes: the four pixels into
// a, the four neighbours into b.
KTO_TARGET_AVX2 inline void FourAdjacentPairsAsDoubles(const std::uint8_t* row, const std::size_t (&offset)[4],
                                                       TwelveDoubles& a, TwelveDoubles& b) {
    auto pairOfPixels = [row](std::size_t low, std::size_t high) {
        const __m128i lowHalf = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + low));
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lowHalf), reinterpret_cast<const double*>(row + high)));
    };
    // Pixels in bytes 0-2 and 8-10 of each pair register, neighbours in 3-5 and 11-13.
    const __m128i pairs01 = pairOfPixels(offset[0], offset[1]);
    const __m128i pairs23 = pairOfPixels(offset[2], offset[3]);
    const __m128i pixelsOf01 = _mm_setr_epi8(0, 1, 2, 8, 9, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pixelsOf23 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 1, 2, 8, 9, 10, -1, -1, -1, -1);
    const __m128i nextOf01 = _mm_setr_epi8(3, 4, 5, 11, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i nextOf23 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 3, 4, 5, 11, 12, 13, -1, -1, -1, -1);
    a = TwelveBytesAsDoubles(
        _mm_or_si128(_mm_shuffle_epi8(pairs01, pixelsOf01), _mm_shuffle_epi8(pairs23, pixelsOf23)));
    b = TwelveBytesAsDoubles(_mm_or_si128(_mm_shuffle_epi8(pairs01, nextOf01), _mm_shuffle_epi8(pairs23, nextOf23)));
}

// Four output pixels of one source row, the two horizontal taps blended and
// truncated (kept as doubles). The taps are adjacent columns (second is first
// + 1, as for every column below wideReadCount), and the 8 bytes from each
// first pixel lie in the row.
KTO_TARGET_AVX2 inline TwelveDoubles BlendFourPixelsTruncatedAvx2(const std::uint8_t* row,
                                                                  const std::size_t (&first)[4], const double* wFirst,
                                                                  const double* wSecond) {
    TwelveDoubles a, b;
    FourAdjacentPairsAsDoubles(row, first, a, b);
    TwelveDoubles blended;
    for (int i = 0; i < 3; ++i) {
        const __m256d sum = _mm256_add_pd(_mm256_mul_pd(a.part[i], _mm256_loadu_pd(wFirst + 4 * i)),
                                          _mm256_mul_pd(b.part[i], _mm256_loadu_pd(wSecond + 4 * i)));
        blended.part[i] = _mm256_round_pd(sum, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    }
    return blended;
}

KTO_TARGET_AVX2 void BlendRgbRowPairAvx2(const std::uint8_t* upper, const std::uint8_t* lower, const ColumnTaps& taps,
                                         double upperWeight, double lowerWeight, std::uint8_t* out) {
    const __m256d wu = _mm256_set1_pd(upperWeight);
    const __m256d wl = _mm256_set1_pd(lowerWeight);
    const std::uint32_t simdCount = taps.wideReadCount < taps.count ? taps.wideReadCount : taps.count - 1;
    const std::uint32_t* firstColumn = taps.first;
    const std::uint32_t* secondColumn = taps.second;
    const double* firstWeight = taps.firstWeight;
    const double* secondWeight = taps.secondWeight;
    const double* firstByteWeight = taps.firstByteWeight;
    const double* secondByteWeight = taps.secondByteWeight;
    std::uint32_t x = 0;
    // Four pixels, 12 bytes, per round; the 16-byte store ends inside the row.
    for (; x + 4 <= simdCount && x + 6 <= taps.count; x += 4) {
        std::size_t first[4];
        for (int i = 0; i < 4; ++i) first[i] = 3 * static_cast<std::size_t>(firstColumn[x + i]);
        const double* wFirst = firstByteWeight + 3 * static_cast<std::size_t>(x);
        const double* wSecond = secondByteWeight + 3 * static_cast<std::size_t>(x);
        const TwelveDoubles high = BlendFourPixelsTruncatedAvx2(upper, first, wFirst, wSecond);
        const TwelveDoubles low = BlendFourPixelsTruncatedAvx2(lower, first, wFirst, wSecond);
        __m128i values[3];
        for (int i = 0; i < 3; ++i)
            values[i] =
                _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(high.part[i], wu), _mm256_mul_pd(low.part[i], wl)));
        const __m128i words = _mm_packs_epi32(values[0], values[1]);
        const __m128i bytes = _mm_packus_epi16(words, _mm_packs_epi32(values[2], values[2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * static_cast<std::size_t>(x)), bytes);
    }
    for (; x < simdCount; ++x) {
        const std::size_t first = 3 * static_cast<std::size_t>(firstColumn[x]);
        const std::size_t second = 3 * static_cast<std::size_t>(secondColumn[x]);
        const __m256d wa = _mm256_broadcast_sd(firstWeight + x);
        const __m256d wb = _mm256_broadcast_sd(secondWeight + x);
        const __m256d high = BlendPixelTruncatedAvx2(upper + first, wa, upper + second, wb);
        const __m256d low = BlendPixelTruncatedAvx2(lower + first, wa, lower + second, wb);
        const __m128i values = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(high, wu), _mm256_mul_pd(low, wl)));
        Store4(out + 3 * static_cast<std::size_t>(x), NarrowToBytes(values));
    }
    BlendRgbPairColumnsPortable(upper, lower, taps, upperWeight, lowerWeight, x, out);
}

KTO_TARGET_AVX2 void FixedBlendSourceRowsAvx2(const std::uint8_t* upper, const std::uint8_t* lower,
                                              std::uint32_t lowerWeight, std::uint32_t count, std::int16_t* out) {
    const __m256i upperWeights = _mm256_set1_epi16(static_cast<std::int16_t>(256 - lowerWeight));
    const __m256i lowerWeights = _mm256_set1_epi16(static_cast<std::int16_t>(lowerWeight));
    const __m256i bias = _mm256_set1_epi16(static_cast<std::int16_t>(0x8000));
    std::uint32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + k)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + k)));
        const __m256i sums = _mm256_add_epi16(_mm256_mullo_epi16(a, upperWeights), _mm256_mullo_epi16(b, lowerWeights));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_xor_si256(sums, bias));
    }
    FixedBlendSourceValuesPortable(upper, lower, lowerWeight, k, count, out);
}

}  // namespace

const BilinearKernels kSse2Bilinear = {BlendRgbRowSse2, BlendGrayRowSse2, BlendRowsSse2, BlendRgbRowPairSse2};
const FixedKernels kSse2Fixed = {FixedBlendRowSse2, FixedBlendRowsSse2, FixedBlendSourceRowsSse2,
                                 FixedBlendVerticalRowSse2};
const BilinearKernels kAvx2Bilinear = {BlendRgbRowAvx2, BlendGrayRowAvx2, BlendRowsAvx2, BlendRgbRowPairAvx2};
const FixedKernels kAvx2Fixed = {FixedBlendRowAvx2, FixedBlendRowsAvx2, FixedBlendSourceRowsAvx2,
                                 FixedBlendVerticalRowSse2};

}  // namespace imageops::kernels

#endif  // KTO_SIMD_X86
