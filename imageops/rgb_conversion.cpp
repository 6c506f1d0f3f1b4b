// toRGB and its converters: the source is checked and the frame taken once,
// then each row goes through the row kernel of its format (rgb_rows.h).
#include "imageops/rgb_conversion.h"

#include "bitmap/gray_conversion.h"
#include "imageops/record_frame.h"
#include "imageops/rgb_rows.h"

#include <cstddef>

using imageops::RgbFrame;

namespace {

// From this many pixels on, an indexed image is converted through the table
// of index pairs (512 KiB, built in a small fraction of the conversion's time).
constexpr std::uint64_t kPairTableMinimumPixels = std::uint64_t{1} << 20;

// Converts every row of source with the row converter that makeConverter()
// returns once the record and its buffer are taken; the converter,
// (sourceRow, rgbRow, width), returns false to abandon the conversion.
template <typename MakeConverter>
BitmapData* ConvertRows(const BitmapData* source, MakeConverter makeConverter) {
    if (!imageops::HasImage(source) || source->stride < source->RowBytes()) return nullptr;
    std::uint32_t bytes = 0;
    if (!MultiplyWithin32(std::uint64_t{source->width} * source->height, 3, &bytes)) return nullptr;
    RgbFrame frame;
    if (!frame.Take(source->width, source->height, bytes)) return nullptr;
    auto convertRow = makeConverter();
    for (std::uint32_t y = 0; y < source->height; ++y) {
        const std::uint8_t* sourceRow = source->pixels + static_cast<std::size_t>(y) * source->stride;
        if (!convertRow(sourceRow, frame.Pixels() + y * frame.Stride(), source->width)) return nullptr;
    }
    return frame.Finish(source->resolution);
}

}  // namespace

BitmapData* GrayToRGB(const BitmapData* source) {
    return ConvertRows(source, [] {
        const auto grayRowToRgb = imageops::SelectRgbRowKernels(platform::KernelInstructionSet()).grayRowToRgb;
        return [=](const std::uint8_t* gray, std::uint8_t* rgb, std::uint32_t width) {
            grayRowToRgb(gray, rgb, width);
            return true;
        };
    });
}

BitmapData* BWToRGB(const BitmapData* source) {
    return ConvertRows(source, [] {
        return [](const std::uint8_t* bits, std::uint8_t* rgb, std::uint32_t width) {
            imageops::BlackWhiteRowToRgb(bits, rgb, width);
            return true;
        };
    });
}

BitmapData* IndexedToRGB(const BitmapData* source) {
    if (source == nullptr) return nullptr;
    imageops::IndexedColours colours;
    imageops::MakeIndexedColours(source->palette, &colours);
    const std::uint32_t count = source->palette.count;
    imageops::ScratchBuffer pairMemory;
    return ConvertRows(source, [&] {
        // Large images go through the table of index pairs when its memory can
        // be had; otherwise, and for small images, pixel by pixel.
        const imageops::IndexedPairColours* pairs = nullptr;
        if (std::uint64_t{source->width} * source->height >= kPairTableMinimumPixels &&
            pairMemory.Take(sizeof(imageops::IndexedPairColours))) {
            auto* table = reinterpret_cast<imageops::IndexedPairColours*>(pairMemory.Data());
            if (imageops::MakeIndexedPairColours(colours, table)) pairs = table;
        }
        // An index greater than count abandons the whole conversion; one equal
        // to count converts. Testing each row's largest index gives the same
        // result as testing every pixel in scan order.
        const imageops::RgbRowKernels& rows = imageops::SelectRgbRowKernels(platform::KernelInstructionSet());
        return [&, pairs](const std::uint8_t* indices, std::uint8_t* rgb, std::uint32_t width) {
            const std::uint8_t largest = pairs != nullptr
                                             ? rows.indexedRowToRgbByPairs(indices, rgb, width, colours, *pairs)
                                             : rows.indexedRowToRgb(indices, rgb, width, colours);
            return largest <= count;
        };
    });
}

BitmapData* toRGB(lua_State* L, const BitmapData* source) {
    if (source == nullptr) return nullptr;
    // Rows without pixels still have their stride: an RGB record of width 0 is
    // copied whole, as toGray copies a gray one. Only RGB is copied; every
    // other format of width 0 is refused as at any other width.
    if (source->format == kFormatRgb && source->width == 0 && source->height != 0)
        return CopyOrReport(L, *source, "toRGB");
    if (!imageops::HasImage(source)) return nullptr;
    switch (source->format) {
        case kFormatGray: return GrayToRGB(source);
        case kFormatBlackWhite: return BWToRGB(source);
        case kFormatIndexed: return IndexedToRGB(source);
        case kFormatRgb: return CopyOrReport(L, *source, "toRGB");
        default: return nullptr;
    }
}
