// The test records of records.h: made, filled, their palette and bytes.
#include "support/records.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>

// The caller owns the record that comes back.
BitmapData* MakeRecord(std::int32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                       std::uint32_t resolution) {
    BitmapData* record = new BitmapData;
    if (record == nullptr) abort();
    // RowBytes is asked of a throwaway record holding just the format and width, so a stride of 0
    // follows the library's own row rule instead of a copy of it here.
    if (stride == 0) {
        BitmapData probe;
        probe.format = format;
        probe.width = width;
        stride = static_cast<std::uint32_t>(probe.RowBytes());
    }
    // The product is taken in size_t, since height times stride can exceed 32 bits.
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(std::size_t{height} * stride));
    if (pixels == nullptr) abort();
    record->Init(pixels, width, height, stride, resolution, format, 0, nullptr);
    return record;
}

BitmapData* MakeFilledRecord(std::int32_t format, std::uint32_t width, std::uint32_t height, std::uint8_t value,
                             std::uint32_t stride, std::uint32_t resolution) {
    BitmapData* record = MakeRecord(format, width, height, stride, resolution);
    // The stride is read back from the record because the argument may be 0, which would fill
    // nothing.
    std::memset(record->pixels, value, std::size_t{record->height} * record->stride);
    return record;
}

void FillRandom(BitmapData& record, std::mt19937& random) {
    // Drawn as int because the standard does not allow an eight-bit type for this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    const std::size_t size = std::size_t{record.height} * record.stride;
    for (std::size_t i = 0; i < size; ++i) record.pixels[i] = static_cast<std::uint8_t>(byte(random));
    // Entries are drawn after the pixels, and a braced list is evaluated left to right, so the
    // order of draws is fixed for a given generator state. The palette's count is left alone.
    for (RgbTriple& entry : record.palette.entries)
        entry = RgbTriple{static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random)),
                          static_cast<std::uint8_t>(byte(random))};
}

Palette SixteenEntryPalette() {
    Palette palette;
    palette.count = 16;
    // Entries past the count are filled too, so a lookup beyond it still gives a recognisable
    // colour: entry 200 is (200, 144, 55), as 400 wraps to 144.
    for (std::uint32_t i = 0; i < kPaletteEntries; ++i)
        palette.entries[i] = RgbTriple{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i),
                                       static_cast<std::uint8_t>(255 - i)};
    return palette;
}

std::vector<std::uint8_t> BufferBytes(const BitmapData& record) {
    const std::size_t size = std::size_t{record.height} * record.stride;
    return std::vector<std::uint8_t>(record.pixels, record.pixels + size);
}
