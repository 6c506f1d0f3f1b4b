// The pixel-moving kernels behind CImageTransform, one entry per depth. Each
// call chooses the kernel table of platform::KernelInstructionSet() (bit
// rows and blocks in bit_kernels.cpp, byte ones in byte_kernels.cpp), so the
// tests hold every table against the per-pixel mapping under their cap.
//
//   Mapping                 the five transforms
//   MoveBits                1-bit images
//   MoveBytes               8-bit (1-byte) and 24-bit (3-byte) images
//
// Buffers are raw: rows one after another without gaps, 1-bit rows rounded
// up to whole bytes (see bit_tricks.h). Destination pixel (x', y') takes
// source pixel
//   Rotate90        (width - 1 - y', x')             output height x width
//   Rotate180       (width - 1 - x', height - 1 - y')
//   Rotate270       (y', height - 1 - x')            output height x width
//   VerticalFlip    (width - 1 - x', y')             every row mirrored
//   HorizontalFlip  (x', height - 1 - y')            row order reversed
// Source and destination never overlap. The caller has checked that the
// output's size in bytes fits in 32 bits.
#pragma once

#include <cstdint>

namespace imageops {

enum class Mapping { Rotate90, Rotate180, Rotate270, VerticalFlip, HorizontalFlip };

// Moves the pixels of a 1-bit image of width x height by mapping. Every
// destination pixel bit is written; the fill bits of each destination row keep
// what the destination held, and the source's fill bits are never used.
void MoveBits(Mapping mapping, std::uint32_t width, std::uint32_t height, const std::uint8_t* source,
              std::uint8_t* destination);

// Moves the pixels of an image of bytesPerPixel (1 or 3) bytes per pixel by
// mapping; the bytes of a pixel keep their order. Every destination byte is
// written.
void MoveBytes(Mapping mapping, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel,
               const std::uint8_t* source, std::uint8_t* destination);

}  // namespace imageops
