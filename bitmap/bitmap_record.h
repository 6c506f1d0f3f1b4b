// The bitmap record that the engine and the module share, as plain C: the
// fields, widths and order of BitmapData (bitmap_data.h, which checks that
// both agree), the format codes, the palette and the handle's block.
// Compiles alone as C99 and as C++.
//
//   KtoBitmapRecord        the record: sizes, format, pixel buffer, resolution, palette
//   KtoPalette, KtoRgbTriple   the inline colour table (count + 256 entries)
//   KTO_FORMAT_...         the format codes
//   KtoBitmapHandle        the block of an "LBitmapData" userdata: one record pointer
//   KTO_BITMAP_TYPE_NAME   the type's name in the Lua registry
//
// Raster layout. The buffer holds `height` rows, row 0 first; row y starts at
// byte y * stride. A row may end in unused bytes. Within a row:
//   RGB (3)          3 bytes per pixel: red, green, blue; pixel x at byte 3x
//   gray (5)         1 byte per pixel, 0 black .. 255 white
//   black-white (6)  1 bit per pixel, most significant bit first: pixel x is
//                    bit 7 - x%8 of byte x/8; a set bit is white (255)
//   indexed (8)      1 byte per pixel, an index into palette.entries
// The pixels of formats 0, 1, 2, 4 and 7 belong to the engine; the module
// never reads them one by one.
//
// Memory. The module frees records and pixel buffers that scripts delete or
// that the collector finds unreachable, so both come from the module's
// allocator, zero-filled: calloc on Linux, GlobalAlloc(0x40, n) (fixed,
// zero-filled) on Windows. A new record: width, height, stride, format,
// pixels and resolution set, the palette's count 0 unless indexed.
#pragma once

#include <stdint.h>

// The format codes of KtoBitmapRecord.format.
enum {
    KTO_FORMAT_NONE = -1,        // no image has been set
    KTO_FORMAT_32BIT_A = 0,      // 32 bits per pixel, layout the engine's
    KTO_FORMAT_32BIT_B = 1,      // 32 bits per pixel, layout the engine's
    KTO_FORMAT_32BIT_C = 2,      // 32 bits per pixel, layout the engine's
    KTO_FORMAT_RGB = 3,          // 24 bits per pixel: red, green, blue
    KTO_FORMAT_24BIT_OTHER = 4,  // 24 bits per pixel, layout the engine's
    KTO_FORMAT_GRAY = 5,         // 8-bit gray
    KTO_FORMAT_BLACK_WHITE = 6,  // 1 bit per pixel, set bit white
    KTO_FORMAT_OTHER_7 = 7,      // no bits per pixel known to the module
    KTO_FORMAT_INDEXED = 8       // 8-bit index into the palette
};

#define KTO_PALETTE_ENTRIES 256
#define KTO_BITMAP_TYPE_NAME "LBitmapData"

typedef struct KtoRgbTriple {
    uint8_t red, green, blue;
} KtoRgbTriple;

typedef struct KtoPalette {
    uint32_t count;                             // entries in use, at most 256
    KtoRgbTriple entries[KTO_PALETTE_ENTRIES];  // always all 256, whatever count says
} KtoPalette;

// The fields sit one after another without gaps (offsets 0, 4, 8, 12, 16,
// then 16 + pointer size ...), as the natural alignment of C lays them out.
typedef struct KtoBitmapRecord {
    uint32_t width;        // pixels per row
    uint32_t height;       // rows
    uint32_t stride;       // bytes from one row to the next
    int32_t format;        // KTO_FORMAT_...
    uint8_t* pixels;       // height * stride bytes, owned by the record
    uint32_t resolution;   // pixels per unit, as the engine gives it (300 when unknown)
    KtoPalette palette;    // colour table of indexed images
    uint32_t paletteWord;  // travels with the palette, never interpreted
} KtoBitmapRecord;

// The memory block of an "LBitmapData" userdata (lua_newuserdata of this
// size, with the registry's "LBitmapData" metatable).
typedef struct KtoBitmapHandle {
    KtoBitmapRecord* record;  // null once the script has deleted the image
} KtoBitmapHandle;
