// The portable kernel set of the bilinear resizes, and the choice of a set.
// Every wider set must give exactly these bytes.
#include "imageops/resample_kernels.h"

#include <cfloat>
#include <cstddef>

// The double blends must round every product and sum to double. x87 code
// keeps wider intermediates and would change truncated results: build 32-bit
// x86 with SSE2 arithmetic (-msse2 -mfpmath=sse).
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "double arithmetic must be evaluated in double precision (x86: -msse2 -mfpmath=sse)"
#endif

namespace imageops::kernels {
namespace {

// trunc(a * wa + b * wb) of two byte values, in double precision.
inline std::uint8_t BlendBytes(std::uint8_t a, double wa, std::uint8_t b, double wb) {
    const double sum = static_cast<double>(a) * wa + static_cast<double>(b) * wb;
    // The cast drops the fraction: 10 * 0.25 + 21 * 0.75 = 18.25 gives 18. Adding a rounding step
    // here would break the match with the truncating conversions of the wider sets.
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(sum));
}

// Starting at column 0 makes the leftover piece cover the whole row, so the portable set and the
// tails of the wider sets share one formula.
void BlendRgbRow(const std::uint8_t* row, const ColumnTaps& taps, std::uint8_t* out) {
    BlendRgbColumnsPortable(row, taps, 0, out);
}

void BlendGrayRow(const std::uint8_t* row, const ColumnTaps& taps, std::uint8_t* out) {
    BlendGrayColumnsPortable(row, taps, 0, out);
}

void BlendRows(const std::uint8_t* upper, const std::uint8_t* lower, double upperWeight, double lowerWeight,
               std::uint32_t count, std::uint8_t* out) {
    BlendValuesPortable(upper, lower, upperWeight, lowerWeight, 0, count, out);
}

void FixedBlendRow(const std::uint8_t* row, const FixedColumnTaps& taps, std::int16_t* out) {
    FixedBlendColumnsPortable(row, taps, 0, out);
}

void FixedBlendRows(const std::int16_t* upper, const std::int16_t* lower, std::uint32_t lowerWeight,
                    std::uint32_t count, std::uint8_t* out) {
    FixedBlendValuesPortable(upper, lower, lowerWeight, 0, count, out);
}

void BlendRgbRowPair(const std::uint8_t* upper, const std::uint8_t* lower, const ColumnTaps& taps, double upperWeight,
                     double lowerWeight, std::uint8_t* out) {
    BlendRgbPairColumnsPortable(upper, lower, taps, upperWeight, lowerWeight, 0, out);
}

void FixedBlendSourceRows(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t lowerWeight,
                          std::uint32_t count, std::int16_t* out) {
    FixedBlendSourceValuesPortable(upper, lower, lowerWeight, 0, count, out);
}

void FixedBlendVerticalRow(const std::int16_t* row, const FixedColumnTaps& taps, std::uint8_t* out) {
    FixedBlendVerticalColumnsPortable(row, taps, 0, out);
}

}  // namespace

// begin is the first column not yet written. The row, the taps and out are all indexed from column
// 0, so a wider kernel passes its original pointers, and begin equal to taps.count does nothing.
void BlendRgbColumnsPortable(const std::uint8_t* row, const ColumnTaps& taps, std::uint32_t begin,
                             std::uint8_t* out) noexcept {
    for (std::uint32_t x = begin; x < taps.count; ++x) {
        const std::uint8_t* a = row + 3 * static_cast<std::size_t>(taps.first[x]);
        const std::uint8_t* b = row + 3 * static_cast<std::size_t>(taps.second[x]);
        std::uint8_t* pixel = out + 3 * static_cast<std::size_t>(x);
        for (int c = 0; c < 3; ++c) pixel[c] = BlendBytes(a[c], taps.firstWeight[x], b[c], taps.secondWeight[x]);
    }
}

void BlendGrayColumnsPortable(const std::uint8_t* row, const ColumnTaps& taps, std::uint32_t begin,
                              std::uint8_t* out) noexcept {
    for (std::uint32_t x = begin; x < taps.count; ++x)
        out[x] = BlendBytes(row[taps.first[x]], taps.firstWeight[x], row[taps.second[x]], taps.secondWeight[x]);
}

// begin and count are in bytes, not pixels, because the vertical blend treats the three channels
// alike.
void BlendValuesPortable(const std::uint8_t* upper, const std::uint8_t* lower, double upperWeight, double lowerWeight,
                         std::uint32_t begin, std::uint32_t count, std::uint8_t* out) noexcept {
    for (std::uint32_t k = begin; k < count; ++k) out[k] = BlendBytes(upper[k], upperWeight, lower[k], lowerWeight);
}

void FixedBlendColumnsPortable(const std::uint8_t* row, const FixedColumnTaps& taps, std::uint32_t begin,
                               std::int16_t* out) noexcept {
    for (std::uint32_t x = begin; x < taps.count; ++x) {
        // These offsets are already in bytes, unlike the column numbers in ColumnTaps, so they are
        // not multiplied by 3.
        const std::uint8_t* a = row + taps.firstOffset[x];
        const std::uint8_t* b = row + taps.secondOffset[x];
        const std::int32_t weight = taps.weight[x];
        std::int16_t* value = out + 3 * static_cast<std::size_t>(x);
        // The two weights add up to 256, so the sum lies in 0..65280 and is exact. Less the bias
        // it spans -32768..32512, which fits the 16-bit slot; without the bias, large values would
        // not.
        for (int c = 0; c < 3; ++c)
            value[c] = static_cast<std::int16_t>(a[c] * (256 - weight) + b[c] * weight - kFixedBias);
    }
}

void FixedBlendValuesPortable(const std::int16_t* upper, const std::int16_t* lower, std::uint32_t lowerWeight,
                              std::uint32_t begin, std::uint32_t count, std::uint8_t* out) noexcept {
    const std::uint32_t upperWeight = 256 - lowerWeight;
    for (std::uint32_t k = begin; k < count; ++k) {
        // The slot is widened to int before the bias is added, so the result is back in 0..65280
        // and the conversion to unsigned never sees a negative number.
        const auto high = static_cast<std::uint32_t>(upper[k] + kFixedBias);
        const auto low = static_cast<std::uint32_t>(lower[k] + kFixedBias);
        // The largest sum is 65280 * 256 = 0xFF0000, so the mask removes only the fraction. For
        // values 100 and 200, held as 25600 and 51200, and lowerWeight 64, the sum is 8192000 and
        // the shift gives 125.
        out[k] = static_cast<std::uint8_t>(((high * upperWeight + low * lowerWeight) & 0xFF0000u) >> 16);
    }
}

void BlendRgbPairColumnsPortable(const std::uint8_t* upper, const std::uint8_t* lower, const ColumnTaps& taps,
                                 double upperWeight, double lowerWeight, std::uint32_t begin,
                                 std::uint8_t* out) noexcept {
    for (std::uint32_t x = begin; x < taps.count; ++x) {
        const std::size_t first = 3 * static_cast<std::size_t>(taps.first[x]);
        const std::size_t second = 3 * static_cast<std::size_t>(taps.second[x]);
        const double wFirst = taps.firstWeight[x], wSecond = taps.secondWeight[x];
        for (int c = 0; c < 3; ++c) {
            // Each horizontal blend is cut to a byte before the vertical one, as in the two-pass
            // route. With 10.5 and 11.5 at equal weights, 10 and 11 blend to 10.5 and give 10;
            // keeping the fractions would give 11.
            const std::uint8_t high = BlendBytes(upper[first + c], wFirst, upper[second + c], wSecond);
            const std::uint8_t low = BlendBytes(lower[first + c], wFirst, lower[second + c], wSecond);
            out[3 * static_cast<std::size_t>(x) + c] = BlendBytes(high, upperWeight, low, lowerWeight);
        }
    }
}

void FixedBlendSourceValuesPortable(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t lowerWeight,
                                    std::uint32_t begin, std::uint32_t count, std::int16_t* out) noexcept {
    const std::uint32_t upperWeight = 256 - lowerWeight;
    // The weighted sum is unsigned, so it is made signed before the bias comes off; two zero bytes
    // then give -32768 instead of a wrapped value.
    for (std::uint32_t k = begin; k < count; ++k)
        out[k] = static_cast<std::int16_t>(static_cast<std::int32_t>(upper[k] * upperWeight + lower[k] * lowerWeight) -
                                           kFixedBias);
}

// The vertical pass that filled row kept its sums exact, so the only truncation is the final shift
// here, and the result equals that of blending horizontally first.
void FixedBlendVerticalColumnsPortable(const std::int16_t* row, const FixedColumnTaps& taps, std::uint32_t begin,
                                       std::uint8_t* out) noexcept {
    for (std::uint32_t x = begin; x < taps.count; ++x) {
        // The byte offsets of the source row also index this row, since it holds one 16-bit value
        // per source byte.
        const std::int16_t* a = row + taps.firstOffset[x];
        const std::int16_t* b = row + taps.secondOffset[x];
        const std::uint32_t weight = taps.weight[x];
        for (int c = 0; c < 3; ++c) {
            const auto left = static_cast<std::uint32_t>(a[c] + kFixedBias);
            const auto right = static_cast<std::uint32_t>(b[c] + kFixedBias);
            out[3 * static_cast<std::size_t>(x) + c] =
                static_cast<std::uint8_t>(((left * (256 - weight) + right * weight) & 0xFF0000u) >> 16);
        }
    }
}

// Entries are matched to the struct by position. BlendRgbRow and BlendGrayRow have the same
// signature, so swapping them would still compile.
const BilinearKernels kPortableBilinear = {BlendRgbRow, BlendGrayRow, BlendRows, BlendRgbRowPair};
const FixedKernels kPortableFixed = {FixedBlendRow, FixedBlendRows, FixedBlendSourceRows, FixedBlendVerticalRow};

// The widest set is tested first because a family that passes the Avx2 test passes the Sse2 one
// too. A family between the two gets the SSE2 set.
const BilinearKernels& SelectBilinearKernels(platform::InstructionSet family) noexcept {
#if KTO_SIMD_X86
    if (family >= platform::InstructionSet::Avx2) return kAvx2Bilinear;
    if (family >= platform::InstructionSet::Sse2) return kSse2Bilinear;
#endif
    (void)family;
    return kPortableBilinear;
}

const FixedKernels& SelectFixedKernels(platform::InstructionSet family) noexcept {
#if KTO_SIMD_X86
    if (family >= platform::InstructionSet::Avx2) return kAvx2Fixed;
    if (family >= platform::InstructionSet::Sse2) return kSse2Fixed;
#endif
    (void)family;
    // Reached for a family below Sse2, and for every family when the x86 sets are not compiled in.
    return kPortableFixed;
}

}  // namespace imageops::kernels
