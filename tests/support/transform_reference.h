// The five raw-buffer transforms written out pixel by pixel and bit by bit:
// the definition that the fast kernels are held against in the tests, and
// the baseline of the benchmarks.
//
//   RawRowBytes          bytes of one raw-buffer row
//   OutputWidth/Height   the output's size in pixels
//   RawSize              the output's buffer size in bytes
//   ReferenceTransform   the mapping, one pixel (or bit) at a time
//   kNamedTransforms     the five, each with its raw-buffer function and its record operation
//   kRawDepths           the pixel depths of the raw-buffer functions
#pragma once

#include "imageops/bitmap_rotation.h"
#include "imageops/image_transform.h"
#include "imageops/transform_kernels.h"

#include <cstdint>
#include <cstddef>

// 1 bit: (width + 7) / 8; 8 bits: width; 24 bits: 3 * width.
std::size_t RawRowBytes(std::uint32_t width, std::uint32_t bitsPerPixel);

std::uint32_t OutputWidth(imageops::Mapping mapping, std::uint32_t width, std::uint32_t height);
std::uint32_t OutputHeight(imageops::Mapping mapping, std::uint32_t width, std::uint32_t height);
std::size_t RawSize(imageops::Mapping mapping, std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel);

// Walks the source (width x height, 1, 8 or 24 bits per pixel) in storage
// order and puts each pixel where mapping sends it in destination (RawSize
// bytes). 1-bit pixels are written by clearing their bit and then setting
// it, so the destination's fill bits keep their values; the source's fill
// bits are never read.
void ReferenceTransform(imageops::Mapping mapping, std::uint32_t width, std::uint32_t height,
                        std::uint32_t bitsPerPixel, const std::uint8_t* source, std::uint8_t* destination);

// A raw-buffer function of CImageTransform, and a record operation of
// bitmap_rotation.h.
using RawTransform = unsigned long (*)(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                       unsigned char* source, unsigned char* destination);
using RecordTransform = BitmapData* (*)(const BitmapData* source);

// A transform under its names: the mapping and its two functions.
struct NamedTransform {
    const char* name;        // CImageTransform's: "Rotate90"
    const char* recordName;  // bitmap_rotation's: "RotateBitmap90"
    imageops::Mapping mapping;
    RawTransform transform;
    RecordTransform record;
};

// Rotate90, Rotate180, Rotate270, VerticalFlip, HorizontalFlip, in this order.
extern const NamedTransform kNamedTransforms[5];

// The depths the raw-buffer functions take, in bits per pixel.
constexpr std::uint32_t kRawDepths[] = {1, 8, 24};
