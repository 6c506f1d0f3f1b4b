// Rotation by quarter and half turns and mirror images of bitmap records,
// each into a new record; the pixels move through CImageTransform.
//
//   Rotate                 by 90, 180 or 270 degrees
//   RotateBitmap90         a quarter turn counter-clockwise (row 0 at the top)
//   RotateBitmap180        a half turn
//   RotateBitmap270        a quarter turn clockwise
//   VerticalFlipBitmap     every row reversed left to right
//   HorizontalFlipBitmap   the row order reversed
//
// Handled: the formats with 24 bits per pixel (3 and 4, moved as 3-byte
// pixels), 8 (5 and 8) and 1 (6). The new record has unpadded rows:
//   width, height   swapped by the quarter turns, kept by the others
//   stride          the new row length: (new width * bits per pixel + 7) / 8
//   pixels          a new buffer of exactly height * stride bytes
//   resolution, format   the source's
//   palette, paletteWord the source's for an indexed record (format 8) whose
//                        palette count is not 0; else empty and 0
// A 1-bit record's new rows have zero fill bits.
//
// Examples:
//   source                              operation        new width x height, stride, buffer
//   RGB 100 x 50, stride 300            RotateBitmap90   50 x 100, 150, 15000 bytes
//   1 bit 10 x 3, stride 2              RotateBitmap90   3 x 10, 1, 10 bytes
//   1 bit 10 x 3, stride 2              RotateBitmap180  10 x 3, 2, 6 bytes
//   gray 7 x 5, stride 7                RotateBitmap270  5 x 7, 5, 35 bytes
//   24 bits (format 4) 4 x 2, stride 12 VerticalFlipBitmap    4 x 2, 12, 24 bytes
//   indexed 3 x 9, stride 3             HorizontalFlipBitmap  3 x 9, 3, 27 bytes
//
// Every operation returns null, having allocated nothing that outlives the
// call, when the source is null, its format has no handled depth, its pixels
// cannot be read (no buffer, or a stride shorter than a row), the new
// buffer's size or row length does not fit in 32 bits, or memory is short.
// A source whose stride is longer than its rows has its rows packed first.
// The source is never changed. The new record belongs to the caller, who
// deletes it (which frees its buffer).
#pragma once

#include "bitmap/bitmap_data.h"

// The console line of an angle that Rotate does not handle.
constexpr const char* kRotateAngleError = "Error: Rotate(..) support only angle 90, 180, 270 degrease.";

// angle in degrees, compared exactly (as a double) with 90, 180 and 270:
// RotateBitmap90, RotateBitmap180 or RotateBitmap270 of source. Any other
// angle (0, -90, 360, 89.9, NaN ...) writes kRotateAngleError and a line end
// to standard error and returns null.
BitmapData* Rotate(const BitmapData* source, float angle);

BitmapData* RotateBitmap90(const BitmapData* source);
BitmapData* RotateBitmap180(const BitmapData* source);
BitmapData* RotateBitmap270(const BitmapData* source);
BitmapData* VerticalFlipBitmap(const BitmapData* source);
BitmapData* HorizontalFlipBitmap(const BitmapData* source);
