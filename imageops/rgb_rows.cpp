// The RGB row kernels. A pixel is written as 4 bytes at 3x whose last byte the
// next pixel overwrites; the row's last pixel is written as exactly 3 bytes,
// so nothing lands past the row. Byte tables keep the kernels independent of
// the processor's byte order.
#include "imageops/rgb_rows.h"

#include <array>
#include <cstddef>
#include <cstring>


namespace imageops {
namespace {

// 1-bit rows are MSB first: pixel x is bit 7 - x % 8 of byte x / 8.
constexpr bool PixelBit(const std::uint8_t* bits, std::uint32_t x) {
    return ((bits[x >> 3] >> (7 - (x & 7))) & 1u) != 0;
}

// The 24 RGB bytes of the eight pixels of one black-and-white byte.
using EightRgbPixels = std::array<std::uint8_t, 24>;

constexpr std::array<EightRgbPixels, 256> MakeBitsToRgb() {
    std::array<EightRgbPixels, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned i = 0; i < 24; ++i) table[byte][i] = (byte & (0x80u >> (i / 3))) ? 255 : 0;
    return table;
}

// The 8 gray bytes of the eight pixels of one black-and-white byte.
using EightGrayPixels = std::array<std::uint8_t, 8>;

constexpr std::array<EightGrayPixels, 256> MakeBitsToGray() {
    std::array<EightGrayPixels, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned i = 0; i < 8; ++i) table[byte][i] = (byte & (0x80u >> i)) ? 255 : 0;
    return table;
}

constexpr std::array<EightRgbPixels, 256> kBitsToRgb = MakeBitsToRgb();
constexpr std::array<EightGrayPixels, 256> kBitsToGray = MakeBitsToGray();
static_assert(kBitsToRgb[0x80][2] == 255 && kBitsToRgb[0x80][3] == 0 && kBitsToRgb[0x01][21] == 255);
static_assert(kBitsToGray[0x80][0] == 255 && kBitsToGray[0x80][1] == 0 && kBitsToGray[0x01][7] == 255);

inline void SetRgb(std::uint8_t* pixel, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    pixel[0] = red;
    pixel[1] = green;
    pixel[2] = blue;
}

}  // namespace

void GrayRowToRgb(const std::uint8_t* gray, std::uint8_t* rgb, std::uint32_t width) noexcept {
    if (width == 0) return;
    const std::uint32_t last = width - 1;
    for (std::uint32_t x = 0; x < last; ++x) {
        const std::uint32_t fourCopies = gray[x] * 0x01010101u;  // the same in any byte order
        std::memcpy(rgb + 3 * static_cast<std::size_t>(x), &fourCopies, 4);
    }
    SetRgb(rgb + 3 * static_cast<std::size_t>(last), gray[last], gray[last], gray[last]);
}

void BlackWhiteRowToRgb(const std::uint8_t* bits, std::uint8_t* rgb, std::uint32_t width) noexcept {
    const std::uint32_t wholeBytes = width / 8;
    for (std::uint32_t i = 0; i < wholeBytes; ++i)
        std::memcpy(rgb + 24 * static_cast<std::size_t>(i), kBitsToRgb[bits[i]].data(), 24);
    for (std::uint32_t x = wholeBytes * 8; x < width; ++x) {
        const std::uint8_t level = PixelBit(bits, x) ? 255 : 0;
        SetRgb(rgb + 3 * static_cast<std::size_t>(x), level, level, level);
    }
}

void BlackWhiteRowToGray(const std::uint8_t* bits, std::uint8_t* gray, std::uint32_t width) noexcept {
    const std::uint32_t wholeBytes = width / 8;
    for (std::uint32_t i = 0; i < wholeBytes; ++i)
        std::memcpy(gray + 8 * static_cast<std::size_t>(i), kBitsToGray[bits[i]].data(), 8);
    for (std::uint32_t x = wholeBytes * 8; x < width; ++x) gray[x] = PixelBit(bits, x) ? 255 : 0;
}

void MakeIndexedColours(const Palette& palette, IndexedColours* colours) noexcept {
    for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
        const RgbTriple& entry = palette.entries[i];
        SetRgb(colours->entry[i], entry.red, entry.green, entry.blue);
        colours->entry[i][3] = 0;
    }
}

std::uint8_t IndexedRowToRgb(const std::uint8_t* indices, std::uint8_t* rgb, std::uint32_t width,
                             const IndexedColours& colours) noexcept {
    if (width == 0) return 0;
    const std::uint32_t last = width - 1;
    std::uint8_t largest = indices[last];
    for (std::uint32_t x = 0; x < last; ++x) {
        const std::uint8_t index = indices[x];
        largest = index > largest ? index : largest;
        std::memcpy(rgb + 3 * static_cast<std::size_t>(x), colours.entry[index], 4);
    }
    std::memcpy(rgb + 3 * static_cast<std::size_t>(last), colours.entry[indices[last]], 3);
    return largest;
}

}  // namespace imageops
