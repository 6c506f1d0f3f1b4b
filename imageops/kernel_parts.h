// Pieces shared by the portable and the x86 kernels of transform_kernels.h.
//
//   QuarterTurn         a quarter turn written as a transpose over row pointers
//   the x86 kernels     one declaration per kernel and instruction set (KTO_SIMD_X86)
#pragma once

#include "platform/instruction_set.h"

#include <cstddef>
#include <cstdint>

namespace imageops {

// Both quarter turns place source line i (a source row) into destination
// column i, and source column j into destination row j:
//   Rotate90:  line i is source row i, column j lands in destination row width - 1 - j
//   Rotate270: line i is source row height - 1 - i, column j lands in row j
// Pointers are formed only for lines and rows that exist.
struct QuarterTurn {
    const std::uint8_t* firstLine;  // the source row of destination column 0
    std::ptrdiff_t lineStep;        // bytes from line i to line i + 1 (may be negative)
    std::uint32_t lines;            // source rows = destination width in pixels
    std::uint32_t columns;          // source width in pixels = destination rows
    std::uint8_t* firstDstRow;      // the destination row of source column 0
    std::ptrdiff_t dstRowStep;      // bytes from that row to the one of column 1

    const std::uint8_t* Line(std::uint32_t i) const { return firstLine + static_cast<std::ptrdiff_t>(i) * lineStep; }
    std::uint8_t* DstRow(std::uint32_t j) const { return firstDstRow + static_cast<std::ptrdiff_t>(j) * dstRowStep; }
};

// Sets up the quarter turn of an image of width x height whose source rows
// are sourceRowBytes long and whose destination rows are dstRowBytes long.
// Width and height are not 0.
QuarterTurn MakeQuarterTurn(bool rotate90, std::uint32_t width, std::uint32_t height, std::uint32_t sourceRowBytes,
                            std::uint32_t dstRowBytes, const std::uint8_t* source, std::uint8_t* destination);

// Portable 1-bit transpose of the lines [lineBegin, lines) whose first line is
// a multiple of 8; the x86 kernels leave their edges to it.
void TransposeBitsPortable(const QuarterTurn& turn, std::uint32_t lineBegin, std::uint32_t byteColumnBegin);

// Portable byte transpose of the lines [lineBegin, lineEnd) and columns
// [columnBegin, columnEnd), pixels of bytesPerPixel (1 or 3) bytes.
void TransposeBytesRange(const QuarterTurn& turn, std::uint32_t bytesPerPixel, std::uint32_t lineBegin,
                         std::uint32_t lineEnd, std::uint32_t columnBegin, std::uint32_t columnEnd);

// Portable mirrors of one row of width pixels (1-bit, 1-byte, 3-byte),
// writing destination bytes (1-bit) or pixels [first, end) only: the x86
// kernels leave the ends of their rows to them.
void MirrorBitRowRange(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t first,
                       std::uint32_t end);
void MirrorByteRowRange(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t first,
                        std::uint32_t end);
void MirrorTripleRowRange(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t first,
                          std::uint32_t end);

#if KTO_SIMD_X86
// 1-bit transposes of whole 16-line by 16-byte blocks; return the number of
// lines and of byte columns they covered, the portable kernel does the rest.
struct BitBlocksDone {
    std::uint32_t lines;
    std::uint32_t byteColumns;
};
BitBlocksDone TransposeBitsSse2(const QuarterTurn& turn);

// The x86 mirrors read the source row from its start, so that a run of rows
// is read in storage order.
// One mirrored 1-bit row of width pixels: dst bit x = src bit width - 1 - x.
void MirrorBitRowSsse3(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
void MirrorBitRowAvx2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);

// Byte quarter turns of whole images: 1-byte and 3-byte pixels.
void TransposeBytesSse2(const QuarterTurn& turn);
void TransposeTriplesSsse3(const QuarterTurn& turn);

// One mirrored row of width pixels of 1 byte, or of 3 bytes.
void MirrorByteRowSse2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
void MirrorByteRowSsse3(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
void MirrorByteRowAvx2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
void MirrorTripleRowSsse3(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
#endif

}  // namespace imageops
