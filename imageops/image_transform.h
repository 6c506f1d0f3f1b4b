// CImageTransform: quarter turns, half turns and mirror images of raw pixel
// buffers, exported from the module kto_BlankPageDetection for native callers.
// The class holds no state: call the static functions, no object is needed.
// The Windows DLL exports them under g++'s names and under the names
// Microsoft's compiler gives these declarations (e.g.
// ?Rotate90@CImageTransform@@SAKKKIPAE0@Z), both the same __cdecl functions;
// the constructors, destructor and vtable follow g++'s object model only.
//
//   Rotate90 / Rotate180 / Rotate270      turn the image
//   VerticalFlip / HorizontalFlip         mirror it
//   kTransformDepthRefused                the result for an unhandled depth
//
// Raw buffer: the image's rows one after another without gaps, row 0 first.
// A row of width pixels holds
//    1 bit per pixel:  (width + 7) / 8 bytes, most significant bit first:
//                      pixel x is bit 7 - x % 8 of byte x / 8; the bits after
//                      the last pixel of a row (its fill bits) belong to no pixel
//    8 bits per pixel: width bytes, pixel x is byte x
//   24 bits per pixel: 3 * width bytes, pixel x is bytes 3x .. 3x + 2, moved
//                      as one unit in their stored order
// Pixel values carry no meaning here: gray level, palette index or colour
// bytes move unchanged.
//
// Every transform takes the SOURCE's width and height in pixels, the bits
// per pixel (1, 8 or 24), the source buffer (only read) and the destination
// buffer or null, and returns the destination's size in bytes:
//
//   function        output       destination pixel (x', y') is source pixel
//   Rotate90        h x w        (w - 1 - y', x')          a quarter turn counter-clockwise
//   Rotate180       w x h        (w - 1 - x', h - 1 - y')  a half turn
//   Rotate270       h x w        (y', h - 1 - x')          a quarter turn clockwise
//   VerticalFlip    w x h        (w - 1 - x', y')          every row reversed left to right
//   HorizontalFlip  w x h        (x', h - 1 - y')          the row order reversed
//   (turn senses as seen with row 0 at the top)
//
//   Example: the 3 x 2 image of 8-bit pixels with rows "abc" and "def" gives
//     Rotate90 "cf" "be" "ad", Rotate270 "da" "eb" "fc", Rotate180 "fed" "cba",
//     VerticalFlip "cba" "fed", HorizontalFlip "def" "abc".
//
//   returned size   Rotate90, Rotate270        the other three
//    1 bit          w * ((h + 7) / 8)          h * ((w + 7) / 8)
//    8 bits         w * h                      w * h
//   24 bits         w * h * 3                  w * h * 3
//
// Sizes are computed in unsigned 32-bit arithmetic, whatever the width of
// unsigned long; the transforms serve images whose size in bytes fits in 32
// bits.
//
// Use: call once with a null destination (a size query: nothing is read or
// written), stop on kTransformDepthRefused, allocate a zero-filled buffer of
// the returned size, call again with the same width, height and depth, the
// source and that buffer. Source and destination must not overlap.
#pragma once

#include "platform/export.h"

// The result of every transform for a depth other than 1, 8 or 24.
constexpr unsigned long kTransformDepthRefused = 0xFFFFFFFFul;

class KTO_EXPORT CImageTransform {
public:
    // The class holds nothing: constructing, copying and assigning do nothing.
    CImageTransform();
    CImageTransform(const CImageTransform& other);
    CImageTransform& operator=(const CImageTransform& other);
    virtual ~CImageTransform();

    // Each transform:
    //   width, height   the source's size in pixels; 0 gives 0 and writes nothing
    //   bitsPerPixel    1, 8 or 24; any other value gives kTransformDepthRefused
    //                   and neither buffer is touched
    //   source          the source raw buffer, only read; not tested for null
    //   destination     null for a size query, else a buffer of at least the
    //                   returned size, which receives the output raw buffer
    // Returns the output's size in bytes (table above), or
    // kTransformDepthRefused.
    // Notes:
    //   1. For 1 bit per pixel the fill bits at the end of every destination
    //      row keep what the destination held (zero in a zero-filled buffer);
    //      the source's fill bits never affect the result.
    //   2. With a destination, an image whose true size in bytes does not fit
    //      in 32 bits (so that the returned, 32-bit size is short) is not
    //      moved: nothing is written, and the returned size is the 32-bit one.
    //   3. No state: calls on different buffers may run on any threads at once.
    static unsigned long Rotate90(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                  unsigned char* source, unsigned char* destination);
    static unsigned long Rotate180(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                   unsigned char* source, unsigned char* destination);
    static unsigned long Rotate270(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                   unsigned char* source, unsigned char* destination);
    static unsigned long VerticalFlip(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                      unsigned char* source, unsigned char* destination);
    static unsigned long HorizontalFlip(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                        unsigned char* source, unsigned char* destination);
};
