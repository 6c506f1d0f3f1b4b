// BitmapData: allocation, copy, Init, the queries and the pixel readers.
#include "bitmap/bitmap_data.h"

#include "platform/platform.h"

#include <cstring>

namespace {

// The value of the exception that the copy constructor raises.
char memoryFullText[] = "memory full";

}  // namespace

// Being noexcept, it makes the new-expression test the block before running a constructor, so a
// null result is never built upon. If the copy constructor throws, the block goes back through
// operator delete.
void* BitmapData::operator new(std::size_t size) noexcept { return AllocBuffer(size); }

void BitmapData::operator delete(void* block) noexcept { FreeBuffer(block); }

// The pixel pointer keeps its null default until the buffer is allocated. A throw skips the
// destructor, and at both throws the new record owns no buffer yet, so nothing leaks.
BitmapData::BitmapData(const BitmapData& source)
    : width(source.width),
      height(source.height),
      stride(source.stride),
      format(source.format),
      resolution(source.resolution) {
    if (source.format == kFormatIndexed) {
        palette = source.palette;
        paletteWord = source.paletteWord;
    }
    // The byte count is formed without wrapping; a size that cannot be
    // allocated is refused like any other allocation failure.
    std::size_t byteCount = 0;
    // The thrown type is char*, so a handler for std::exception does not catch it.
    if (!MultiplySize(height, stride, &byteCount)) throw static_cast<char*>(memoryFullText);
    pixels = static_cast<std::uint8_t*>(AllocBuffer(byteCount));
    if (pixels == nullptr) throw static_cast<char*>(memoryFullText);
    // A source without a buffer gives a copy whose pixels are all zero.
    if (source.pixels != nullptr) std::memcpy(pixels, source.pixels, byteCount);
}

BitmapData::~BitmapData() {
    if (pixels != nullptr) FreeBuffer(pixels);
}

// The old pixel pointer is overwritten without being freed, so the record must not own a buffer
// yet. Sizes and stride are stored unchecked; HasReadablePixels tests them later.
void BitmapData::Init(std::uint8_t* newPixels, std::uint32_t newWidth, std::uint32_t newHeight, std::uint32_t newStride,
                      std::uint32_t newResolution, std::int32_t newFormat, std::uint32_t newPaletteWord,
                      const Palette* newPalette) {
    pixels = newPixels;
    width = newWidth;
    height = newHeight;
    stride = newStride;
    resolution = newResolution;
    format = newFormat;
    paletteWord = 0;
    if (newFormat == kFormatIndexed && newPalette != nullptr && newPalette->count != 0) {
        palette = *newPalette;
        paletteWord = newPaletteWord;
    }
}

std::uint32_t BitmapData::Bpp() const {
    switch (format) {
        case kFormat32BitA:
        case kFormat32BitB:
        case kFormat32BitC: return 32;
        case kFormatRgb:
        case kFormat24BitOther: return 24;
        case kFormatGray:
        case kFormatIndexed: return 8;
        case kFormatBlackWhite: return 1;
        default: return 0;
    }
}

// The shift rounds down, so a partly used byte counts as padding. At 24 bits, width 10 and stride
// 32 this gives 32 - 30 + 1 = 3; at 1 bit, width 10 and stride 2 it gives 2 - 1 + 1 = 2.
std::uint32_t BitmapData::Padding() const { return stride - ((Bpp() * width) >> 3) + 1; }

std::uint64_t BitmapData::RowBytes() const { return PackedRowBytes(Bpp(), width); }

bool BitmapData::HasReadablePixels() const {
    // An empty image passes even without a buffer, so callers still have to check their
    // coordinates against the sides.
    if (width == 0 || height == 0) return true;
    return pixels != nullptr && stride >= RowBytes();
}

std::uint8_t BitmapData::GetBit(std::uint32_t x, std::uint32_t y) const {
    return static_cast<std::uint8_t>(BitOf(Row(y), x));
}

std::uint8_t BitmapData::GetChannel(int channel, std::uint32_t x, std::uint32_t y) const {
    switch (format) {
        // Widening x first keeps the product from wrapping at 32 bits where size_t is wider.
        case kFormatRgb: return Row(y)[3 * static_cast<std::size_t>(x) + channel];
        case kFormatGray: return Row(y)[x];
        case kFormatBlackWhite: return static_cast<std::uint8_t>(GetBit(x, y) * 255);
        case kFormatIndexed: {
            // A byte index cannot exceed 255, so it stays inside the 256 entries even when it is
            // beyond the palette's count.
            const RgbTriple& entry = palette.entries[Row(y)[x]];
            return channel == 0 ? entry.red : channel == 1 ? entry.green : entry.blue;
        }
        default: return 0;
    }
}

std::uint8_t BitmapData::GetGray(std::uint32_t x, std::uint32_t y) const {
    switch (format) {
        case kFormatRgb: {
            const std::uint8_t* pixel = Row(y) + 3 * static_cast<std::size_t>(x);
            // The weights add up to 256, so white stays 255: (256 * 255 + 128) >> 8. Pure red
            // gives (77 * 255 + 128) >> 8 = 77.
            return Luma(pixel[0], pixel[1], pixel[2]);
        }
        case kFormatGray: return Row(y)[x];
        case kFormatBlackWhite: return static_cast<std::uint8_t>(GetBit(x, y) * 255);
        case kFormatIndexed: {
            const RgbTriple& entry = palette.entries[Row(y)[x]];
            return Luma(entry.red, entry.green, entry.blue);
        }
        default: return 0;
    }
}
