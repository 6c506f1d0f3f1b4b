// Row kernels that turn one row of gray, black-and-white or indexed pixels
// into 24-bit RGB pixels (red, green, blue). Shared by the RGB conversion and
// the resizes.
//
//   BlackWhiteRowToRgb    set bit (255, 255, 255), clear bit (0, 0, 0)
//   IndexedColours        the palette as 4-byte entries, ready for copying
//   IndexedPairColours    the colours of every pair of indices, for large images
//   RgbRowKernels         the gray and indexed row kernels of one instruction set
//   SelectRgbRowKernels   the table for an instruction set
//
// Rows hold width pixels (width may be 0). Black-and-white rows are most
// significant bit first: pixel x is bit 7 - x % 8 of byte x / 8. Each kernel
// reads and writes only the bytes of the width pixels.
#pragma once

#include "bitmap/bitmap_data.h"
#include "platform/instruction_set.h"

#include <cstdint>

namespace imageops {

void BlackWhiteRowToRgb(const std::uint8_t* bits, std::uint8_t* rgb, std::uint32_t width) noexcept;

// The 256 palette entries, each as red, green, blue and a spare byte, so that
// a pixel is copied with one 4-byte move.
struct IndexedColours {
    std::uint8_t entry[kPaletteEntries][4];
};
void MakeIndexedColours(const Palette& palette, IndexedColours* colours) noexcept;

// The colours of every pair of neighbouring indices: entry first | second << 8
// holds the 6 bytes of the two pixels in its low bytes and 0 in its top 2
// (read as a little-endian word). For large images,
// where building its 65536 entries costs little against the image.
struct IndexedPairColours {
    std::uint64_t pair[65536];
};
// False on processors whose byte order the pair table does not serve.
bool MakeIndexedPairColours(const IndexedColours& colours, IndexedPairColours* pairs) noexcept;

// The row kernels of one instruction set; every set gives the same bytes.
struct RgbRowKernels {
    // Each gray byte into all three bytes of its pixel.
    void (*grayRowToRgb)(const std::uint8_t* gray, std::uint8_t* rgb, std::uint32_t width) noexcept;
    // Each index through the palette; returns the row's largest index (0 for
    // an empty row).
    std::uint8_t (*indexedRowToRgb)(const std::uint8_t* indices, std::uint8_t* rgb, std::uint32_t width,
                                    const IndexedColours& colours) noexcept;
    // indexedRowToRgb through the pair table (which MakeIndexedPairColours filled).
    std::uint8_t (*indexedRowToRgbByPairs)(const std::uint8_t* indices, std::uint8_t* rgb, std::uint32_t width,
                                           const IndexedColours& colours, const IndexedPairColours& pairs) noexcept;
};

// The table of the widest set compiled in that does not exceed family; the
// processor must run family (pass platform::KernelInstructionSet()).
const RgbRowKernels& SelectRgbRowKernels(platform::InstructionSet family) noexcept;

}  // namespace imageops
