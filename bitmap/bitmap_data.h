// The bitmap record that the engine and the module share, its palette, its
// format codes, and the handle that scripts hold.
//
//   BitmapData        the record: sizes, format, pixel buffer, resolution, palette
//   PixelFormat       the format codes
//   Palette           the inline colour table (count + 256 RgbTriple)
//   BitmapHandle      the block of an "LBitmapData" userdata: one record pointer
//   CheckBitmapHandle / ToBitmapHandle   take a handle from the Lua stack
//
// Raster layout and memory: see bitmap_record.h, the same record for C
// engines (the checks below keep both alike). Records and pixel buffers come
// from AllocBuffer and go back through FreeBuffer.
//
// The field order and widths are an in-memory interface: an engine written
// in another language lays out the same record.
#pragma once

#include "bitmap/bitmap_record.h"
#include "bitmap/raster_arithmetic.h"

#include <cstddef>
#include <cstdint>

struct lua_State;

enum PixelFormat : std::int32_t {
    kFormatNone = -1,       // no image has been set
    kFormat32BitA = 0,      // 32 bits per pixel, layout the engine's
    kFormat32BitB = 1,      // 32 bits per pixel, layout the engine's
    kFormat32BitC = 2,      // 32 bits per pixel, layout the engine's
    kFormatRgb = 3,         // 24 bits per pixel: red, green, blue
    kFormat24BitOther = 4,  // 24 bits per pixel, layout the engine's
    kFormatGray = 5,        // 8-bit gray
    kFormatBlackWhite = 6,  // 1 bit per pixel, set bit white
    kFormatOther7 = 7,      // no bits per pixel known to this module
    kFormatIndexed = 8,     // 8-bit index into the palette
};

struct RgbTriple {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const RgbTriple& other) const {
        return red == other.red && green == other.green && blue == other.blue;
    }
    bool operator!=(const RgbTriple& other) const { return !(*this == other); }
};

constexpr std::uint32_t kPaletteEntries = 256;

struct Palette {
    std::uint32_t count = 0;                  // entries in use, at most 256
    RgbTriple entries[kPaletteEntries] = {};  // always all 256, whatever count says

    // The caller keeps i below 256.
    RgbTriple* Entry(std::uint32_t i) { return &entries[i]; }
    const RgbTriple* Entry(std::uint32_t i) const { return &entries[i]; }
};

class BitmapData {
public:
    std::uint32_t width = 0;            // pixels per row
    std::uint32_t height = 0;           // rows
    std::uint32_t stride = 0;           // bytes from one row to the next
    std::int32_t format = kFormatNone;  // PixelFormat code
    std::uint8_t* pixels = nullptr;     // height * stride bytes, owned
    std::uint32_t resolution = 300;     // pixels per unit, as the engine gives it
    Palette palette;                    // colour table of indexed images
    std::uint32_t paletteWord = 0;      // travels with the palette, never interpreted

    // An empty record: format -1, no pixels, resolution 300, empty palette.
    BitmapData() = default;
    // Deep copy. The palette and palette word are copied only for an indexed
    // source. Throws the char* "memory full" when the pixel copy cannot be had.
    BitmapData(const BitmapData& source);
    BitmapData& operator=(const BitmapData&) = delete;
    // Releases the pixel buffer.
    ~BitmapData();

    // Records live in AllocBuffer memory. The allocation never throws: a
    // new-expression yields null when memory is short.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    // Gives a new record its image; pixels (from AllocBuffer) pass to the
    // record. The palette and paletteWord are kept only for format 8 with a
    // non-null palette whose count is not 0; otherwise paletteWord becomes 0.
    void Init(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
              std::uint32_t resolution, std::int32_t format, std::uint32_t paletteWord, const Palette* palette);

    std::uint32_t Width() const { return width; }
    std::uint32_t Height() const { return height; }
    std::uint32_t Stride() const { return stride; }
    std::uint32_t Resolution() const { return resolution; }
    std::uint32_t PaletteWord() const { return paletteWord; }
    std::int32_t Format() const { return format; }
    std::uint8_t* Pixels() const { return pixels; }
    const Palette* GetPalette() const { return &palette; }
    // Bits per pixel of the format: 32, 24, 8, 1, or 0 for codes without one.
    std::uint32_t Bpp() const;
    // stride - ((Bpp() * width) >> 3) + 1 in wrapping 32-bit arithmetic:
    // 1 for a row without unused bytes.
    std::uint32_t Padding() const;

    // Pixel readers. Callers keep x < width and y < height.
    // Channel bytes: RGB its bytes; gray its byte; black-white 0 or 255;
    // indexed the palette entry's bytes (count is not consulted); other
    // formats 0.
    std::uint8_t GetRed(std::uint32_t x, std::uint32_t y) const { return GetChannel(0, x, y); }
    std::uint8_t GetGreen(std::uint32_t x, std::uint32_t y) const { return GetChannel(1, x, y); }
    std::uint8_t GetBlue(std::uint32_t x, std::uint32_t y) const { return GetChannel(2, x, y); }
    // The bit of pixel (x, y) of a 1-bit record, 0 or 1.
    std::uint8_t GetBit(std::uint32_t x, std::uint32_t y) const;
    // The gray level: Luma of the colour; the byte of a gray record.
    std::uint8_t GetGray(std::uint32_t x, std::uint32_t y) const;

    // Bytes in one row of pixels, without padding: (Bpp() * width + 7) / 8.
    std::uint64_t RowBytes() const;
    // True when every pixel of the image can be read: the image is empty, or
    // the buffer is present and each row's stride covers its pixels.
    bool HasReadablePixels() const;

private:
    const std::uint8_t* Row(std::uint32_t y) const { return pixels + static_cast<std::size_t>(y) * stride; }
    std::uint8_t GetChannel(int channel, std::uint32_t x, std::uint32_t y) const;
};

// The fields sit one after another, without gaps: the layout the engine shares.
static_assert(offsetof(BitmapData, width) == 0);
static_assert(offsetof(BitmapData, height) == 4);
static_assert(offsetof(BitmapData, stride) == 8);
static_assert(offsetof(BitmapData, format) == 12);
static_assert(offsetof(BitmapData, pixels) == 16);
static_assert(offsetof(BitmapData, resolution) == 16 + sizeof(void*));
static_assert(offsetof(BitmapData, palette) == 20 + sizeof(void*));
static_assert(offsetof(BitmapData, paletteWord) == 20 + sizeof(void*) + 4 + 3 * kPaletteEntries);
static_assert(sizeof(RgbTriple) == 3 && sizeof(Palette) == 4 + 3 * kPaletteEntries);
// ... and the C description of the record in bitmap_record.h agrees.
static_assert(sizeof(KtoBitmapRecord) == sizeof(BitmapData) && sizeof(KtoPalette) == sizeof(Palette));
static_assert(offsetof(KtoBitmapRecord, format) == offsetof(BitmapData, format) &&
              offsetof(KtoBitmapRecord, pixels) == offsetof(BitmapData, pixels) &&
              offsetof(KtoBitmapRecord, resolution) == offsetof(BitmapData, resolution) &&
              offsetof(KtoBitmapRecord, palette) == offsetof(BitmapData, palette) &&
              offsetof(KtoBitmapRecord, paletteWord) == offsetof(BitmapData, paletteWord));
static_assert(std::int32_t{KTO_FORMAT_NONE} == kFormatNone && std::int32_t{KTO_FORMAT_32BIT_A} == kFormat32BitA &&
              std::int32_t{KTO_FORMAT_32BIT_B} == kFormat32BitB && std::int32_t{KTO_FORMAT_32BIT_C} == kFormat32BitC &&
              std::int32_t{KTO_FORMAT_RGB} == kFormatRgb && std::int32_t{KTO_FORMAT_24BIT_OTHER} == kFormat24BitOther &&
              std::int32_t{KTO_FORMAT_GRAY} == kFormatGray &&
              std::int32_t{KTO_FORMAT_BLACK_WHITE} == kFormatBlackWhite &&
              std::int32_t{KTO_FORMAT_OTHER_7} == kFormatOther7 && std::int32_t{KTO_FORMAT_INDEXED} == kFormatIndexed &&
              KTO_PALETTE_ENTRIES == kPaletteEntries);

// Luma of BT.601 scaled by 256, rounded: (77 r + 150 g + 29 b + 128) / 256.
constexpr std::uint8_t Luma(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<std::uint8_t>((77u * red + 150u * green + 29u * blue + 128u) >> 8);
}

// The memory block of an "LBitmapData" userdata.
struct BitmapHandle {
    BitmapData* record;  // null once the script has deleted the image
};

constexpr const char* kBitmapTypeName = KTO_BITMAP_TYPE_NAME;
static_assert(sizeof(BitmapHandle) == sizeof(KtoBitmapHandle));

// The handle at index, which must be a full userdata with the "LBitmapData"
// metatable and a block of at least sizeof(BitmapHandle) bytes; otherwise
// raises the interpreter's argument error. Never null.
BitmapHandle* CheckBitmapHandle(lua_State* L, int index);

// The userdata at index, whatever its metatable; raises the argument error
// when the value is no full userdata or its block is smaller than
// sizeof(BitmapHandle). Never null.
BitmapHandle* ToBitmapHandle(lua_State* L, int index);
