// Conversion of a bitmap record to 8-bit gray.
//
//   toGray          any readable record to a new gray record (copy for gray)
//   ConvertToGray   the pixel-by-pixel conversion path of toGray
//   CopyOrReport    the guarded copy of toGray and toRGB
#pragma once

#include "bitmap/bitmap_data.h"

// A new 8-bit gray record made from source, owned by the caller, or null.
//   RGB (3), black-white (6), indexed (8): ConvertToGray.
//   gray (5): a deep copy, the source's stride and padding kept. When the
//     pixel copy cannot be allocated, "toGray:FAIL - Memory full" goes to the
//     script through L, and the result is null.
//   any other format: null, no message.
// The source is never changed. L is used only for the failure message.
BitmapData* toGray(lua_State* L, const BitmapData* source);

// A deep copy of source made by the copy constructor, or null. When the
// pixel copy cannot be allocated, "<function>:FAIL - Memory full" goes to the
// script through L; when the record itself cannot be had, nothing is sent.
// No exception leaves it.
BitmapData* CopyOrReport(lua_State* L, const BitmapData& source, const char* function);

// A new gray record with the source's width, height and resolution, stride
// equal to width (rows unpadded), format 5, an empty palette; each byte the
// GetGray level of the source pixel. Null when memory is short, when the
// byte count does not fit in memory, or when the source's pixels cannot be
// read (no buffer, or a stride shorter than a row).
BitmapData* ConvertToGray(const BitmapData* source);
