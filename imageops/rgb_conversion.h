// Conversion of a bitmap record to 24-bit RGB.
//
//   toRGB          any readable record to a new RGB record (a copy for RGB)
//   GrayToRGB      8-bit gray (format 5): the gray byte in all three bytes
//   BWToRGB        black-and-white (format 6): set bit white, clear bit black
//   IndexedToRGB   indexed (format 8): the palette entry of each index
//
// The converters build a record of the source's width, height and resolution
// with stride 3 * width (rows unpadded), format 3, an empty palette and
// paletteWord 0; pixel (x, y) at byte 3 * (y * width + x), red first. The
// source is never changed; the result belongs to the caller, who deletes it.
#pragma once

#include "bitmap/bitmap_data.h"

// A new RGB record made from source, or null.
//   source: the record to convert; null gives null.
//   L: the engine's Lua state, used only for the failure message of the copy.
// By format:
//   3 (RGB): a deep copy with the copy constructor: the source's stride and
//     row padding kept, an empty palette. When the pixel copy cannot be
//     allocated, "toRGB:FAIL - Memory full" goes to the script through L and
//     the result is null; when the record itself cannot be, null silently.
//   5, 6, 8: GrayToRGB, BWToRGB, IndexedToRGB.
//   any other: null, no message.
// A source without width, height or pixel buffer gives null, no message,
// except a 24-bit record (format 3 or 4) of width 0 and a positive height:
// it is copied like format 3 (height * stride bytes, all zero when it has no
// buffer; its format, stride and resolution kept), with the same failure
// message.
BitmapData* toRGB(lua_State* L, const BitmapData* source);

// The converters: a new RGB record, or null when the source is null, has no
// width, height or pixel buffer, has a stride shorter than its rows, when
// width * height * 3 does not fit in 32 bits, or when memory is short. They
// send no message and raise nothing. The source's format is not checked: each
// reads the pixels in the layout it converts.
BitmapData* GrayToRGB(const BitmapData* source);
BitmapData* BWToRGB(const BitmapData* source);
// Also null when any index is greater than the palette's count; an index
// equal to count still converts (entry count always exists, 256 entries).
BitmapData* IndexedToRGB(const BitmapData* source);
