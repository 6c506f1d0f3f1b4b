// ResizeBilinear, SampleBilinear, ResizeNearest and ResizeBilinearFixed.
//
// SampleBilinear is the definition, pixel by pixel through the readers. The
// resizes compute what depends on a column once per column and what depends
// on a row once per row, choose the row reader of the source's format once
// per call, and run the separable two-pass kernels of resample_kernels.h:
// each source row is blended horizontally once while two blended rows are
// kept, and each output row is the vertical blend of two of them. Shrinking
// to half the height or less, ResizeBilinear blends both directions per pixel
// (no row is used twice); ResizeBilinearFixed blends vertically first whenever
// the height does not grow, and samples when both sizes divide evenly (every
// weight is then 0).
#include "imageops/resampling.h"

#include "bitmap/gray_row_kernels.h"
#include "imageops/record_frame.h"
#include "imageops/resample_kernels.h"
#include "imageops/rgb_conversion.h"
#include "imageops/rgb_rows.h"
#include "platform/instruction_set.h"

#include <cstddef>
#include <cstring>
#include <limits>

using imageops::RgbFrame;
using imageops::ScratchArrays;
using imageops::ScratchBuffer;

namespace {

constexpr double kPositionTolerance = 1e-12;
constexpr std::uint32_t kFixedSizeLimit = std::uint32_t{1} << 24;  // 256 * size must fit in 32 bits
constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

std::uint32_t AtLeastTwo(std::uint32_t size) { return size < 2 ? 2 : size; }

// Truncation toward zero to a signed 32-bit value; a value outside that range
// gives -2^31, what the x86 conversion instruction gives.
std::int32_t TruncateToInt32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::uint32_t ScaledResolution(std::uint32_t resolution, std::uint32_t sourceWidth, std::uint32_t outputWidth) {
    const std::uint32_t product = resolution * outputWidth;  // wraps, as the record's arithmetic does
    const double quotient = static_cast<double>(product) / static_cast<double>(sourceWidth);
    return static_cast<std::uint32_t>(TruncateToInt32(quotient));
}

// Where output index i (of outputSize >= 2) lands in a source of sourceSize:
// the corners aligned, clamped by the tolerance, split into whole and fraction.
struct SourcePosition {
    std::uint32_t whole;
    double fraction;
};

SourcePosition MapToSource(std::uint32_t i, std::uint32_t sourceSize, std::uint32_t outputSize) {
    const double last = static_cast<double>(sourceSize - 1);
    double position = (last * static_cast<double>(i)) / static_cast<double>(outputSize - 1);
    if (position < kPositionTolerance)
        position = 0.0;
    else if (position > last - kPositionTolerance)
        position = last;
    const auto whole = static_cast<std::uint32_t>(position);  // floor: the position is not negative
    return SourcePosition{whole, position - static_cast<double>(whole)};
}

std::uint8_t ReadChannel(const BitmapData& source, int channel, std::uint32_t x, std::uint32_t y) {
    return channel == 0 ? source.GetRed(x, y) : channel == 1 ? source.GetGreen(x, y) : source.GetBlue(x, y);
}

bool IsReadFormat(std::int32_t format) {
    return format == kFormatRgb || format == kFormatGray || format == kFormatBlackWhite || format == kFormatIndexed;
}

// Two horizontally blended source rows, each computed once while it is kept.
template <typename Value>
class BlendedRows {
public:
    void Place(Value* first, Value* second) {
        data_[0] = first;
        data_[1] = second;
    }
    // The blended source row `row`, computed with blend(row, target) when it
    // is not kept; the row `keep` is not evicted.
    template <typename Blend>
    const Value* Get(std::uint32_t row, std::uint32_t keep, Blend&& blend) {
        for (int slot = 0; slot < 2; ++slot)
            if (rows_[slot] == row) return data_[slot];
        const int slot = rows_[0] == keep ? 1 : 0;
        blend(row, data_[slot]);
        rows_[slot] = row;
        return data_[slot];
    }

private:
    std::uint32_t rows_[2] = {kNoRow, kNoRow};
    Value* data_[2] = {nullptr, nullptr};
};

// ---- ResizeBilinear --------------------------------------------------------

// Fills out (dstW x dstH RGB, unpadded) with SampleBilinear, pixel by pixel.
void SampleEveryPixel(const BitmapData& source, std::uint32_t dstW, std::uint32_t dstH, std::uint8_t* out) {
    for (std::uint32_t y = 0; y < dstH; ++y)
        for (std::uint32_t x = 0; x < dstW; ++x, out += 3) {
            const RgbTriple colour = SampleBilinear(&source, x, y, dstW, dstH);
            out[0] = colour.red;
            out[1] = colour.green;
            out[2] = colour.blue;
        }
}

// The working arrays of BlendBilinear, in one scratch block.
struct BilinearScratch {
    std::uint32_t* first = nullptr;  // the column taps: source columns and weights
    std::uint32_t* second = nullptr;
    double* firstWeight = nullptr;
    double* secondWeight = nullptr;
    double* firstByteWeight = nullptr;  // the weights again, once per RGB byte
    double* secondByteWeight = nullptr;
    std::uint8_t* blended[2] = {};                // two horizontally blended source rows, one value spare
    std::uint8_t* converted = nullptr;            // a source row in gray or RGB (black-and-white, indexed)
    std::uint8_t* pairConverted = nullptr;        // the second source row of a pair
    std::uint8_t* grayOut = nullptr;              // an output row before widening (gray, black-and-white)
    imageops::IndexedColours* colours = nullptr;  // indexed sources only

    // Lists every array once, for ScratchArrays::Take.
    void Describe(ScratchArrays& arrays, const BitmapData& source, std::uint32_t dstW) {
        const std::int32_t format = source.format;
        const bool oneChannel = format == kFormatGray || format == kFormatBlackWhite;
        const std::uint64_t blendedValues = (oneChannel ? 1 : 3) * std::uint64_t{dstW};
        const std::uint64_t convertedBytes = format == kFormatBlackWhite ? source.width
                                             : format == kFormatIndexed  ? 3 * std::uint64_t{source.width}
                                                                         : 0;
        arrays.Place(first, dstW);
        arrays.Place(second, dstW);
        arrays.Place(firstWeight, dstW);
        arrays.Place(secondWeight, dstW);
        arrays.Place(firstByteWeight, 3 * std::uint64_t{dstW});
        arrays.Place(secondByteWeight, 3 * std::uint64_t{dstW});
        arrays.Place(blended[0], blendedValues + 1);
        arrays.Place(blended[1], blendedValues + 1);
        arrays.Place(converted, convertedBytes);
        arrays.Place(pairConverted, convertedBytes);
        arrays.Place(grayOut, oneChannel ? dstW : 0);
        if (format == kFormatIndexed) arrays.Place(colours, 1);
    }
};

// Maps each output column of dstW to a source row of srcW pixels once: the
// two source columns, their weights, and the weights per RGB byte. At the
// last column the second tap is the column itself with weight 0, which gives
// exactly the one-direction blend (P * 1 + Q * 0 = P).
imageops::kernels::ColumnTaps MakeBilinearColumnTaps(const BilinearScratch& scratch, std::uint32_t srcW,
                                                     std::uint32_t dstW) {
    std::uint32_t* first = scratch.first;
    std::uint32_t* second = scratch.second;
    double* firstWeight = scratch.firstWeight;
    double* secondWeight = scratch.secondWeight;
    std::uint32_t wideReadCount = 0;
    for (std::uint32_t x = 0; x < dstW; ++x) {
        const SourcePosition column = MapToSource(x, srcW, dstW);
        first[x] = column.whole;
        second[x] = column.whole + 1 < srcW ? column.whole + 1 : column.whole;
        firstWeight[x] = 1.0 - column.fraction;
        secondWeight[x] = column.fraction;
        for (int c = 0; c < 3; ++c) {
            scratch.firstByteWeight[3 * std::size_t{x} + c] = firstWeight[x];
            scratch.secondByteWeight[3 * std::size_t{x} + c] = secondWeight[x];
        }
        if (second[x] + 1 < srcW) wideReadCount = x + 1;  // second[] never decreases
    }
    return imageops::kernels::ColumnTaps{first,
                                         second,
                                         firstWeight,
                                         secondWeight,
                                         dstW,
                                         wideReadCount,
                                         scratch.firstByteWeight,
                                         scratch.secondByteWeight};
}

// The output rows of BlendBilinear, two passes each (resample_kernels.h):
// gray and black-and-white sources blend one value per pixel and widen it to
// RGB at the end (all three channels are equal); RGB and indexed sources
// blend three. A row weight of 0 blends the upper row alone, as the taps do
// at the last column.
void BlendBilinearRows(const BitmapData& source, std::uint32_t dstW, std::uint32_t dstH,
                       const imageops::kernels::ColumnTaps& taps, const BilinearScratch& scratch, std::uint8_t* out) {
    namespace kernels = imageops::kernels;
    const std::uint32_t srcW = source.width;
    const std::uint32_t srcH = source.height;
    const std::int32_t format = source.format;
    const bool oneChannel = format == kFormatGray || format == kFormatBlackWhite;
    const platform::InstructionSet family = platform::KernelInstructionSet();
    const kernels::BilinearKernels& kernel = kernels::SelectBilinearKernels(family);
    const imageops::RgbRowKernels& rgbRows = imageops::SelectRgbRowKernels(family);
    std::uint8_t* const converted = scratch.converted;
    const imageops::IndexedColours* const colours = scratch.colours;

    BlendedRows<std::uint8_t> blended;
    blended.Place(scratch.blended[0], scratch.blended[1]);
    auto blendSourceRow = [&](std::uint32_t row, std::uint8_t* target) {
        const std::uint8_t* pixels = source.pixels + static_cast<std::size_t>(row) * source.stride;
        switch (format) {
            case kFormatRgb: kernel.blendRgbRow(pixels, taps, target); break;
            case kFormatGray: kernel.blendGrayRow(pixels, taps, target); break;
            case kFormatBlackWhite:
                BlackWhiteRowToGray(pixels, converted, srcW);
                kernel.blendGrayRow(converted, taps, target);
                break;
            default:  // indexed
                rgbRows.indexedRowToRgb(pixels, converted, srcW, *colours);
                kernel.blendRgbRow(converted, taps, target);
                break;
        }
    };

    // An image shrunk to half its height or less uses each source row for one
    // output row only: RGB rows are then blended in both directions at once.
    const bool blendPairs = !oneChannel && (srcH - 1) / 2 >= dstH - 1;
    auto sourceRgbRow = [&](std::uint32_t row, std::uint8_t* conversion) -> const std::uint8_t* {
        const std::uint8_t* pixels = source.pixels + static_cast<std::size_t>(row) * source.stride;
        if (format == kFormatRgb) return pixels;
        rgbRows.indexedRowToRgb(pixels, conversion, srcW, *colours);
        return conversion;
    };

    const std::size_t outStride = 3 * static_cast<std::size_t>(dstW);
    for (std::uint32_t y = 0; y < dstH; ++y) {
        const SourcePosition row = MapToSource(y, srcH, dstH);
        const std::uint32_t upperRow = row.whole;
        // A row weight of 0 leaves the upper row as it is (U * 1 + L * 0 = U):
        // the lower row is then not needed, and the upper one stands in for it.
        const std::uint32_t lowerRow = upperRow + 1 < srcH && row.fraction != 0.0 ? upperRow + 1 : upperRow;
        const double upperWeight = 1.0 - row.fraction;
        if (blendPairs) {
            const std::uint8_t* upper = sourceRgbRow(upperRow, converted);
            const std::uint8_t* lower = lowerRow == upperRow ? upper : sourceRgbRow(lowerRow, scratch.pairConverted);
            kernel.blendRgbRowPair(upper, lower, taps, upperWeight, row.fraction, out + y * outStride);
            continue;
        }
        const std::uint8_t* upper = blended.Get(upperRow, lowerRow, blendSourceRow);
        const std::uint8_t* lower = blended.Get(lowerRow, upperRow, blendSourceRow);
        std::uint8_t* outRow = out + y * outStride;
        if (oneChannel) {
            kernel.blendRows(upper, lower, upperWeight, row.fraction, dstW, scratch.grayOut);
            rgbRows.grayRowToRgb(scratch.grayOut, outRow, dstW);
        } else {
            kernel.blendRows(upper, lower, upperWeight, row.fraction, 3 * dstW, outRow);
        }
    }
}

// The separable ResizeBilinear of a readable source (formats 3, 5, 6, 8).
// False when the working memory cannot be had.
bool BlendBilinear(const BitmapData& source, std::uint32_t dstW, std::uint32_t dstH, std::uint8_t* out) {
    BilinearScratch scratch;
    ScratchArrays arrays;
    if (!arrays.Take([&](ScratchArrays& place) { scratch.Describe(place, source, dstW); })) return false;
    if (source.format == kFormatIndexed) imageops::MakeIndexedColours(source.palette, scratch.colours);
    const imageops::kernels::ColumnTaps taps = MakeBilinearColumnTaps(scratch, source.width, dstW);
    BlendBilinearRows(source, dstW, dstH, taps, scratch, out);
    return true;
}

// ---- ResizeNearest and ResizeBilinearFixed ---------------------------------

// Integer stepping over one axis: position = floor(i * sourceSize / outputSize)
// and error = (i * sourceSize) mod outputSize, advanced without division.
class Stepper {
public:
    Stepper(std::uint32_t sourceSize, std::uint32_t outputSize)
        : quotient_(sourceSize / outputSize), remainder_(sourceSize % outputSize), outputSize_(outputSize) {}
    std::uint32_t Position() const { return position_; }
    std::uint32_t Error() const { return error_; }
    void Advance() {
        position_ += quotient_;
        error_ += remainder_;
        if (error_ >= outputSize_) {
            error_ -= outputSize_;
            position_ += 1;
        }
    }

private:
    std::uint32_t quotient_, remainder_, outputSize_;
    std::uint32_t position_ = 0;
    std::uint32_t error_ = 0;
};

// The source rows of a 24-bit source: sizes, the first row and the stride.
struct RgbRows {
    const std::uint8_t* pixels;
    std::size_t stride;
    std::uint32_t width;
    std::uint32_t height;
    const std::uint8_t* Row(std::uint32_t y) const { return pixels + y * stride; }
};

inline void CopyPixel3(std::uint8_t* target, const std::uint8_t* pixel) { std::memcpy(target, pixel, 3); }
// Copies 4 bytes: the pixel and the byte after it, which the next output
// pixel overwrites.
inline void CopyPixel4(std::uint8_t* target, const std::uint8_t* pixel) { std::memcpy(target, pixel, 4); }

bool SampleNearest(const RgbRows& source, std::uint32_t dstW, std::uint32_t dstH, std::uint8_t* out) {
    ScratchBuffer scratch;
    if (!scratch.Take(std::size_t{dstW} * sizeof(std::uint32_t))) return false;
    auto* columnOffset = reinterpret_cast<std::uint32_t*>(scratch.Data());

    // Columns whose pixel has another pixel after it in the row, and which are
    // not the output's last, are copied 4 bytes at a time.
    std::uint32_t wideCount = 0;
    Stepper column(source.width, dstW);
    for (std::uint32_t x = 0; x < dstW; ++x, column.Advance()) {
        columnOffset[x] = 3 * column.Position();
        if (column.Position() + 1 < source.width && x + 1 < dstW) wideCount = x + 1;
    }

    const std::size_t outStride = 3 * static_cast<std::size_t>(dstW);
    Stepper row(source.height, dstH);
    std::uint32_t previousRow = kNoRow;
    for (std::uint32_t y = 0; y < dstH; ++y, row.Advance()) {
        std::uint8_t* outRow = out + y * outStride;
        if (row.Position() == previousRow) {
            std::memcpy(outRow, outRow - outStride, outStride);  // same source row as the row above
            continue;
        }
        previousRow = row.Position();
        const std::uint8_t* sourceRow = source.Row(row.Position());
        std::uint32_t x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Eight pixels as three 8-byte words: the 3 bytes of each pixel are
        // the low bytes of the 4 read at its offset.
        auto pixel = [&](std::uint32_t i) {
            std::uint32_t word;
            std::memcpy(&word, sourceRow + columnOffset[i], 4);
            return std::uint64_t{word & 0xFFFFFFu};
        };
        for (; x + 8 <= wideCount; x += 8) {
            const std::uint64_t p0 = pixel(x), p1 = pixel(x + 1), p2 = pixel(x + 2), p3 = pixel(x + 3);
            const std::uint64_t p4 = pixel(x + 4), p5 = pixel(x + 5), p6 = pixel(x + 6), p7 = pixel(x + 7);
            const std::uint64_t word0 = p0 | p1 << 24 | p2 << 48;
            const std::uint64_t word1 = p2 >> 16 | p3 << 8 | p4 << 32 | p5 << 56;
            const std::uint64_t word2 = p5 >> 8 | p6 << 16 | p7 << 40;
            std::uint8_t* target = outRow + 3 * static_cast<std::size_t>(x);
            std::memcpy(target, &word0, 8);
            std::memcpy(target + 8, &word1, 8);
            std::memcpy(target + 16, &word2, 8);
        }
#endif
        for (; x < wideCount; ++x) CopyPixel4(outRow + 3 * static_cast<std::size_t>(x), sourceRow + columnOffset[x]);
        for (; x < dstW; ++x) CopyPixel3(outRow + 3 * static_cast<std::size_t>(x), sourceRow + columnOffset[x]);
    }
    return true;
}

// The working arrays of BlendFixed, in one scratch block.
struct FixedScratch {
    std::uint32_t* firstOffset = nullptr;  // the column taps: byte offsets and weights
    std::uint32_t* secondOffset = nullptr;
    std::uint16_t* weight = nullptr;
    std::uint32_t* weightPair = nullptr;
    std::int16_t* blended[2] = {};  // blended rows: one vertical blend, or two horizontal ones

    // Lists every array once, for ScratchArrays::Take. A vertical blend first
    // covers a whole source row and needs one row; otherwise two output-wide rows.
    void Describe(ScratchArrays& arrays, std::uint32_t sourceWidth, std::uint32_t dstW, bool verticalFirst) {
        const std::uint64_t blendedValues = 3 * std::uint64_t{verticalFirst ? sourceWidth : dstW} + 1;
        arrays.Place(firstOffset, dstW);
        arrays.Place(secondOffset, dstW);
        arrays.Place(weight, dstW);
        arrays.Place(weightPair, dstW);
        arrays.Place(blended[0], blendedValues);
        arrays.Place(blended[1], verticalFirst ? 0 : blendedValues);
    }
};

// The column taps of a fixed-point resize from sourceWidth to dstW columns:
// column i blends source pixel sx = floor(i * srcW / dstW) with its right
// neighbour (the pixel itself at the last column), weight wx = 256 *
// ((i * srcW) mod dstW) / dstW.
imageops::kernels::FixedColumnTaps MakeFixedColumnTaps(const FixedScratch& scratch, std::uint32_t sourceWidth,
                                                       std::uint32_t dstW) {
    std::uint32_t wideReadCount = 0;
    Stepper column(sourceWidth, dstW);
    for (std::uint32_t x = 0; x < dstW; ++x, column.Advance()) {
        const std::uint32_t sx = column.Position();
        const std::uint32_t right = sx + 1 < sourceWidth ? sx + 1 : sx;
        const std::uint32_t wx = (256 * column.Error()) / dstW;
        scratch.firstOffset[x] = 3 * sx;
        scratch.secondOffset[x] = 3 * right;
        scratch.weight[x] = static_cast<std::uint16_t>(wx);
        scratch.weightPair[x] = (wx << 16) | (256 - wx);
        if (right + 1 < sourceWidth) wideReadCount = x + 1;
    }
    return imageops::kernels::FixedColumnTaps{
        scratch.firstOffset, scratch.secondOffset, scratch.weight, scratch.weightPair, dstW, wideReadCount};
}

// The output rows of BlendFixed. Vertically first: each output row blends
// its two source rows over their bytes, then across. Otherwise each source
// row is blended across once while two are kept, and each output row blends
// two of them. A lower weight of 0 leaves the lower row out of the sum.
void BlendFixedRows(const RgbRows& source, std::uint32_t dstW, std::uint32_t dstH,
                    const imageops::kernels::FixedColumnTaps& taps, const FixedScratch& scratch, bool verticalFirst,
                    std::uint8_t* out) {
    namespace kernels = imageops::kernels;
    const kernels::FixedKernels& kernel = kernels::SelectFixedKernels(platform::KernelInstructionSet());
    const std::size_t outStride = 3 * static_cast<std::size_t>(dstW);
    const std::uint32_t rowValues = 3 * source.width;
    std::int16_t* const vertical = scratch.blended[0];
    BlendedRows<std::int16_t> blended;
    blended.Place(scratch.blended[0], scratch.blended[1]);
    auto blendSourceRow = [&](std::uint32_t y, std::int16_t* target) { kernel.blendRow(source.Row(y), taps, target); };
    Stepper row(source.height, dstH);
    for (std::uint32_t y = 0; y < dstH; ++y, row.Advance()) {
        const std::uint32_t sy = row.Position();
        const std::uint32_t lowerWeight = (256 * row.Error()) / dstH;
        const std::uint32_t below = sy + 1 < source.height && lowerWeight != 0 ? sy + 1 : sy;
        std::uint8_t* outRow = out + y * outStride;
        if (verticalFirst) {
            kernel.blendSourceRows(source.Row(sy), source.Row(below), lowerWeight, rowValues, vertical);
            kernel.blendVerticalRow(vertical, taps, outRow);
            continue;
        }
        const std::int16_t* upper = blended.Get(sy, below, blendSourceRow);
        const std::int16_t* lower = blended.Get(below, sy, blendSourceRow);
        kernel.blendRows(upper, lower, lowerWeight, 3 * dstW, outRow);
    }
}

// The fixed-point blend, separable: with h = P (256 - wx) + R wx per source
// row, (h_sy (256 - wy) + h_below wy) >> 16 equals the four-weight sum of the
// definition exactly (integer arithmetic), and so does the vertical blend
// first, v = P (256 - wy) + B wy per source column, then
// (v_sx (256 - wx) + v_right wx) >> 16. Right neighbours are clamped to the
// row's last pixel, lower neighbours to the last row. When both sizes divide
// evenly every weight is 0 and the result is the nearest-neighbour one.
bool BlendFixed(const RgbRows& source, std::uint32_t dstW, std::uint32_t dstH, std::uint8_t* out) {
    if (source.width % dstW == 0 && source.height % dstH == 0) return SampleNearest(source, dstW, dstH, out);
    // Shrinking (or keeping) the height: every output row has its own
    // vertical blend, made first over the source row's bytes.
    const bool verticalFirst = dstH <= source.height;
    FixedScratch scratch;
    ScratchArrays arrays;
    if (!arrays.Take([&](ScratchArrays& place) { scratch.Describe(place, source.width, dstW, verticalFirst); }))
        return false;
    const imageops::kernels::FixedColumnTaps taps = MakeFixedColumnTaps(scratch, source.width, dstW);
    BlendFixedRows(source, dstW, dstH, taps, scratch, verticalFirst, out);
    return true;
}

using RgbResample = bool (*)(const RgbRows&, std::uint32_t, std::uint32_t, std::uint8_t*);

// The frame of ResizeNearest and ResizeBilinearFixed: the source's rows as
// 24-bit rows (read through the stride, or converted first), the output
// record, the resample, the resolution.
BitmapData* Resize24Bit(const BitmapData* source, std::uint32_t dstW, std::uint32_t dstH, RgbResample resample) {
    if (!imageops::HasImage(source)) return nullptr;
    std::uint32_t bytes = 0;
    if (!MultiplyWithin32(std::uint64_t{dstW} * dstH, 3, &bytes)) return nullptr;

    RecordPtr converted;  // the RGB copy of a gray, black-and-white or indexed source
    switch (source->format) {
        case kFormatRgb:
        case kFormat24BitOther:
            if (source->stride < 3 * std::uint64_t{source->width}) return nullptr;
            break;
        case kFormatGray: converted.reset(GrayToRGB(source)); break;
        case kFormatBlackWhite: converted.reset(BWToRGB(source)); break;
        case kFormatIndexed: converted.reset(IndexedToRGB(source)); break;
        default: return nullptr;
    }
    const bool isConverted = source->format != kFormatRgb && source->format != kFormat24BitOther;
    if (isConverted && converted == nullptr) return nullptr;
    const BitmapData* rgb = isConverted ? converted.get() : source;

    RgbFrame frame;
    if (!frame.Take(dstW, dstH, bytes)) return nullptr;
    const RgbRows rows{rgb->pixels, rgb->stride, rgb->width, rgb->height};
    if (!resample(rows, dstW, dstH, frame.Pixels())) return nullptr;
    return frame.Finish(ScaledResolution(source->resolution, source->width, dstW));
}

}  // namespace

RgbTriple SampleBilinear(const BitmapData* source, std::uint32_t x, std::uint32_t y, std::uint32_t dstW,
                         std::uint32_t dstH) {
    const std::uint32_t srcW = source->width;
    const std::uint32_t srcH = source->height;
    const SourcePosition column = MapToSource(x, srcW, dstW);
    const SourcePosition row = MapToSource(y, srcH, dstH);
    const std::uint32_t ix = column.whole;
    const std::uint32_t iy = row.whole;
    const double fx = column.fraction;
    const double fy = row.fraction;
    const bool lastColumn = ix == srcW - 1;
    const bool lastRow = iy == srcH - 1;

    std::uint8_t value[3];
    for (int c = 0; c < 3; ++c) {
        auto P = [&](std::uint32_t a, std::uint32_t b) { return static_cast<double>(ReadChannel(*source, c, a, b)); };
        double blended;
        if (lastColumn && lastRow) {
            blended = P(ix, iy);
        } else if (lastColumn) {
            blended = P(ix, iy) * (1 - fy) + P(ix, iy + 1) * fy;
        } else if (lastRow) {
            blended = P(ix, iy) * (1 - fx) + P(ix + 1, iy) * fx;
        } else {
            const double upper = static_cast<std::int32_t>(P(ix, iy) * (1 - fx) + P(ix + 1, iy) * fx);
            const double lower = static_cast<std::int32_t>(P(ix, iy + 1) * (1 - fx) + P(ix + 1, iy + 1) * fx);
            blended = upper * (1 - fy) + lower * fy;
        }
        value[c] = static_cast<std::uint8_t>(static_cast<std::int32_t>(blended));
    }
    return RgbTriple{value[0], value[1], value[2]};
}

BitmapData* ResizeBilinear(const BitmapData* source, std::uint32_t width, std::uint32_t height) {
    if (!imageops::HasImage(source)) return nullptr;
    const std::uint32_t dstW = AtLeastTwo(width);
    const std::uint32_t dstH = AtLeastTwo(height);
    std::uint32_t bytes = 0;
    if (!MultiplyWithin32(std::uint64_t{dstW} * dstH, 3, &bytes)) return nullptr;
    const bool readFormat = IsReadFormat(source->format);
    if (readFormat && source->stride < source->RowBytes()) return nullptr;

    RgbFrame frame;
    if (!frame.Take(dstW, dstH, bytes)) return nullptr;
    if (readFormat) {
        if (!BlendBilinear(*source, dstW, dstH, frame.Pixels())) return nullptr;
    } else {
        SampleEveryPixel(*source, dstW, dstH, frame.Pixels());  // formats the readers give as black
    }
    return frame.Finish(ScaledResolution(source->resolution, source->width, dstW));
}

BitmapData* ResizeNearest(const BitmapData* source, std::uint32_t width, std::uint32_t height) {
    return Resize24Bit(source, AtLeastTwo(width), AtLeastTwo(height), SampleNearest);
}

BitmapData* ResizeBilinearFixed(const BitmapData* source, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t dstW = AtLeastTwo(width);
    const std::uint32_t dstH = AtLeastTwo(height);
    if (dstW >= kFixedSizeLimit || dstH >= kFixedSizeLimit) return nullptr;
    return Resize24Bit(source, dstW, dstH, BlendFixed);
}
