// Row kernels of the two bilinear resizes, in kernel sets per instruction
// set (portable C++, SSE2, AVX2) that give identical bytes.
//
// Both resizes are separable and run in two passes per output row:
//   1. blend each needed source row horizontally at every output column
//      (ColumnTaps: the two source columns and their weights);
//   2. blend the two horizontally blended rows vertically into the output.
// When the image shrinks to half its height or less, no source row serves two
// output rows: the double-precision resize then runs both passes pixel by
// pixel in one kernel (blendRgbRowPair), and the fixed-point one, whose
// integer sums do not depend on the order, blends vertically first.
//
//   ColumnTaps / BilinearKernels   double precision, rows of 8-bit values
//   FixedColumnTaps / FixedKernels 8-bit fixed-point weights
//   SelectBilinearKernels / SelectFixedKernels   the set for an instruction set
//
// Double precision: every value is trunc(a * wa + b * wb) with a and b whole
// numbers 0..255 and the products and sum rounded to double, in this order
// (no fused multiply-add, no other order), truncated toward zero.
#pragma once

#include "platform/instruction_set.h"

#include <cstdint>

namespace imageops::kernels {

// Where output column x samples a source row: columns first[x] <= second[x]
// with the weights firstWeight[x] (1 - f) and secondWeight[x] (f).
struct ColumnTaps {
    const std::uint32_t* first;
    const std::uint32_t* second;
    const double* firstWeight;
    const double* secondWeight;
    std::uint32_t count;          // output columns
    std::uint32_t wideReadCount;  // leading columns whose pixel after `second` is still in the row
    // The weights repeated for each of the three bytes of an RGB column
    // (3 * count each), for kernels that blend several pixels per register.
    const double* firstByteWeight;
    const double* secondByteWeight;
};

struct BilinearKernels {
    // out[3x + c] = trunc(row[3 first + c] * wFirst + row[3 second + c] * wSecond)
    // for the three bytes c of an RGB row; out holds 3 * count + 1 bytes.
    void (*blendRgbRow)(const std::uint8_t* row, const ColumnTaps& taps, std::uint8_t* out);
    // out[x] = trunc(row[first] * wFirst + row[second] * wSecond), one byte per pixel.
    void (*blendGrayRow)(const std::uint8_t* row, const ColumnTaps& taps, std::uint8_t* out);
    // out[k] = trunc(upper[k] * upperWeight + lower[k] * lowerWeight), k < count.
    void (*blendRows)(const std::uint8_t* upper, const std::uint8_t* lower, double upperWeight, double lowerWeight,
                      std::uint32_t count, std::uint8_t* out);
    // Both passes for one output row of RGB pixels from the source rows upper
    // and lower: blendRgbRow of each, then blendRows; out holds 3 * count bytes.
    void (*blendRgbRowPair)(const std::uint8_t* upper, const std::uint8_t* lower, const ColumnTaps& taps,
                            double upperWeight, double lowerWeight, std::uint8_t* out);
};

// Fixed point: each output column blends the RGB pixels at byte offsets
// firstOffset[x] and secondOffset[x] of a row with the weights 256 - weight[x]
// and weight[x] (weight 0..255).
struct FixedColumnTaps {
    const std::uint32_t* firstOffset;
    const std::uint32_t* secondOffset;
    const std::uint16_t* weight;
    const std::uint32_t* weightPair;  // (weight << 16) | (256 - weight): two 16-bit lanes
    std::uint32_t count;              // output columns
    std::uint32_t wideReadCount;      // leading columns whose pixel after secondOffset is still in the row
};

// A horizontally blended fixed-point value h (0..65280) is kept as h - 32768
// in a signed 16-bit slot.
constexpr std::int32_t kFixedBias = 32768;

struct FixedKernels {
    // out[3x + c] = row[firstOffset + c] * (256 - w) + row[secondOffset + c] * w - 32768;
    // out holds 3 * count + 1 values.
    void (*blendRow)(const std::uint8_t* row, const FixedColumnTaps& taps, std::int16_t* out);
    // out[k] = (h_upper * (256 - lowerWeight) + h_lower * lowerWeight) >> 16, k < count,
    // lowerWeight 0..255.
    void (*blendRows)(const std::int16_t* upper, const std::int16_t* lower, std::uint32_t lowerWeight,
                      std::uint32_t count, std::uint8_t* out);
    // Vertical first: out[k] = upper[k] * (256 - lowerWeight) + lower[k] * lowerWeight - 32768,
    // k < count, over the bytes of two source rows.
    void (*blendSourceRows)(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t lowerWeight,
                            std::uint32_t count, std::int16_t* out);
    // Then horizontally: out[3x + c] = (v[firstOffset + c] (256 - w) + v[secondOffset + c] w) >> 16
    // of a row from blendSourceRows, which holds one spare value; out holds 3 * count bytes.
    void (*blendVerticalRow)(const std::int16_t* row, const FixedColumnTaps& taps, std::uint8_t* out);
};

// The kernels of the widest set compiled in that does not exceed family; the
// processor must run family (pass platform::KernelInstructionSet()).
const BilinearKernels& SelectBilinearKernels(platform::InstructionSet family) noexcept;
const FixedKernels& SelectFixedKernels(platform::InstructionSet family) noexcept;

// The sets themselves (resample_kernels.cpp, resample_kernels_x86.cpp).
extern const BilinearKernels kPortableBilinear;
extern const FixedKernels kPortableFixed;
#if KTO_SIMD_X86
extern const BilinearKernels kSse2Bilinear;
extern const FixedKernels kSse2Fixed;
extern const BilinearKernels kAvx2Bilinear;
extern const FixedKernels kAvx2Fixed;
#endif

// Portable pieces the wider sets reuse for the columns or values left over.
void BlendRgbColumnsPortable(const std::uint8_t* row, const ColumnTaps& taps, std::uint32_t begin,
                             std::uint8_t* out) noexcept;
void BlendGrayColumnsPortable(const std::uint8_t* row, const ColumnTaps& taps, std::uint32_t begin,
                              std::uint8_t* out) noexcept;
void BlendValuesPortable(const std::uint8_t* upper, const std::uint8_t* lower, double upperWeight, double lowerWeight,
                         std::uint32_t begin, std::uint32_t count, std::uint8_t* out) noexcept;
void FixedBlendColumnsPortable(const std::uint8_t* row, const FixedColumnTaps& taps, std::uint32_t begin,
                               std::int16_t* out) noexcept;
void FixedBlendValuesPortable(const std::int16_t* upper, const std::int16_t* lower, std::uint32_t lowerWeight,
                              std::uint32_t begin, std::uint32_t count, std::uint8_t* out) noexcept;
void BlendRgbPairColumnsPortable(const std::uint8_t* upper, const std::uint8_t* lower, const ColumnTaps& taps,
                                 double upperWeight, double lowerWeight, std::uint32_t begin,
                                 std::uint8_t* out) noexcept;
void FixedBlendSourceValuesPortable(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t lowerWeight,
                                    std::uint32_t begin, std::uint32_t count, std::int16_t* out) noexcept;
void FixedBlendVerticalColumnsPortable(const std::int16_t* row, const FixedColumnTaps& taps, std::uint32_t begin,
                                       std::uint8_t* out) noexcept;

}  // namespace imageops::kernels
