// Resized 24-bit RGB copies of a bitmap record.
//
//   ResizeBilinear        double-precision bilinear, corners mapped onto corners;
//                         any format, read through the channel readers
//   SampleBilinear        one output pixel of ResizeBilinear
//   ResizeNearest         each output pixel a copy of one source pixel
//   ResizeBilinearFixed   bilinear with 8-bit fixed-point weights
//
// Sizes. A requested width or height below 2 becomes 2, so the output is at
// least 2 x 2 pixels. The output record has stride 3 * width (rows unpadded),
// format 3, an empty palette and paletteWord 0; pixel (i, j) starts at byte
// 3 * (j * width + i), red first. Its resolution is the source's scaled by the
// width ratio alone: (resolution * dstW, in wrapping 32-bit arithmetic) / srcW
// in double precision, truncated to a signed 32-bit value (a quotient of 2^31
// or more gives -2^31, as the x86 conversion does) and stored unsigned.
//
// Geometry. ResizeBilinear maps output column x to source column
// (srcW - 1) * x / (dstW - 1), rows alike: the first and last columns and rows
// land exactly on the source's. ResizeNearest and ResizeBilinearFixed anchor
// the top-left corner: output column i sits at source column i * srcW / dstW
// (rows alike), with no half-pixel offset. Against a mapping of pixel centres,
// (i + 0.5) * srcW / dstW - 0.5, that samples (srcW / dstW - 1) / 2 source
// pixels further up and left when shrinking (half a pixel at half size), and
// further down and right when enlarging (a quarter pixel at double size).
//
// Examples, on the 2 x 2 image 10 20 / 30 40 (each value in all three bytes;
// rows of the output separated by "/"):
//   ResizeBilinear to 0 x 1, ResizeNearest to 1 x 0, ResizeBilinearFixed to 0 x 0: the image itself (2 x 2)
//   ResizeBilinear to 3 x 3        10 15 20 / 20 25 30 / 30 35 40
//   ResizeBilinear to 4 x 2        10 13 16 20 / 30 33 36 40 (truncated)
//   ResizeNearest to 4 x 2         10 10 20 20 / 30 30 40 40
//   ResizeBilinearFixed to 4 x 2   10 15 20 20 / 30 35 40 40 (the last column keeps its own colour)
//   ResizeBilinearFixed to 2 x 4   10 20 / 20 30 / 30 40 / 30 40
// ResizeNearest of the 4 x 4 image 1 .. 16 (row by row) to 2 x 2 gives 1 3 / 9 11,
// of the row 1 2 3 to 2 x 2 gives 1 2 / 1 2. A white 2 x 2 image resized
// bilinearly to 2 x 8 has 254 in row 3: its weighted sum comes to just under
// 255 and is truncated.
//
// Every operation returns a new record that the caller owns and deletes, or
// null: for a null source, one without width, height or pixel buffer, an
// output of more than 2^32 - 1 bytes, or when memory is short. The source is
// never changed; nothing is sent to the script and nothing is raised.
#pragma once

#include "bitmap/bitmap_data.h"

#include <cstdint>

// Bilinear resize to width x height (each raised to at least 2).
//   RGB, gray, black-and-white and indexed sources give their colours (the
//   palette's count is not consulted); formats the readers do not read give
//   black. Null also when a readable source's stride is shorter than its rows.
// Each byte is the value that SampleBilinear defines, exactly.
BitmapData* ResizeBilinear(const BitmapData* source, std::uint32_t width, std::uint32_t height);

// The colour of output pixel (x, y) of a dstW x dstH ResizeBilinear of source,
// in double precision:
//   1. position xs = ((srcW - 1) * x) / (dstW - 1), ys likewise; below 1e-12
//      becomes 0, above srcW - 1 - 1e-12 becomes srcW - 1 (rows alike);
//   2. ix = floor(xs), fx = xs - ix; iy, fy likewise;
//   3. per channel, with P the reader's value and trunc toward zero:
//      upper = trunc(P(ix, iy) (1 - fx) + P(ix + 1, iy) fx), lower likewise on
//      row iy + 1, value trunc(upper (1 - fy) + lower fy); on the last column
//      or row only the one-direction blend, at the last pixel P itself.
// source: a record with a readable image; x < dstW, y < dstH; dstW, dstH >= 2.
RgbTriple SampleBilinear(const BitmapData* source, std::uint32_t x, std::uint32_t y, std::uint32_t dstW,
                         std::uint32_t dstH);

// Nearest-neighbour resize: output pixel (i, j) is a copy of the three bytes
// of source pixel (floor(i * srcW / dstW), floor(j * srcH / dstH)).
//   24-bit sources (formats 3 and 4) are read row by row through their stride
//   (null when the stride is shorter than 3 * width); gray, black-and-white and
//   indexed sources are converted with GrayToRGB, BWToRGB or IndexedToRGB
//   first (null when that fails); other formats give null.
BitmapData* ResizeNearest(const BitmapData* source, std::uint32_t width, std::uint32_t height);

// Fixed-point bilinear resize. Output pixel (i, j) blends source pixel
// (sx, sy) = (floor(i * srcW / dstW), floor(j * srcH / dstH)) with its right,
// lower and lower-right neighbours, weights wx = 256 * ((i * srcW) mod dstW) /
// dstW and wy likewise (0..255): each byte is (P (256 - wx)(256 - wy) +
// R wx (256 - wy) + B (256 - wx) wy + D wx wy) >> 16. At the last column the
// right neighbours are the pixels themselves; in the last row the lower ones.
// Sources as for ResizeNearest. Null also when the width or height is 2^24 or
// more.
BitmapData* ResizeBilinearFixed(const BitmapData* source, std::uint32_t width, std::uint32_t height);
