// The pixel loops of the preparation and of the faint-mark rule: dark pixels
// to Leptonica's 1-bit rows, a raised copy of gray rows, painting through a
// 1-bit mask, the faint stretch, the counts of pixels at or below a level.
// All but painting have a portable path and an SSE2 path, AddAtOrBelow an
// AVX2 path too, chosen with platform::KernelInstructionSet; all give the
// same bytes (the tests hold them to a plain reference). Painting skips
// empty mask words and has one path.
//
//   MarkDarkPixels   set mask bits of pixels below a level
//   CopyRaised       copy a row with every level raised by a constant, saturating
//   PaintMasked      set the pixels of a row whose mask bits are set to a level
//   StretchFaint     a row stretched by FaintStretchedLevel (faint_marks.h), in place
//   CountAtOrBelow   how many pixels of a row lie at or below a level, and their levels' sum
//   AddAtOrBelow     one count a column of the pixels at or below each column's own level
//
// Leptonica's 1-bit rows: 32-bit words in the machine's byte order, pixel x
// in word x / 32 at bit 31 - x % 32; a set bit is a marked pixel.
#pragma once

#include <cstdint>

namespace blankpage::prepare {

namespace prepare_kernels {

// Sets the bit of every pixel x in [first, end) of row whose level is below
// `below` in words (the row's Leptonica words); other bits are left. 0 <=
// first <= end; words has at least (end + 31) / 32 entries.
void MarkDarkPixels(const std::uint8_t* row, std::int32_t first, std::int32_t end, std::uint8_t below,
                    std::uint32_t* words);

// target[i] = min(255, source[i] + raise) for i < count; returns how many
// pixels changed level. source and target may be the same row.
std::uint64_t CopyRaised(const std::uint8_t* source, std::uint8_t* target, std::int32_t count, std::uint8_t raise);

// row[x] = level for every x < width whose bit is set in words; returns how
// many pixels changed level.
std::uint64_t PaintMasked(std::uint8_t* row, const std::uint32_t* words, std::int32_t width, std::uint8_t level);

// row[i] = FaintStretchedLevel(row[i], paper, depth) for i < count (paper
// 0..255, depth 2..255); returns how many pixels changed level.
std::uint64_t StretchFaint(std::uint8_t* row, std::int32_t count, std::uint8_t paper, int depth);

// The pixels i < count with row[i] <= highest; adds their levels to *levelSum.
std::uint32_t CountAtOrBelow(const std::uint8_t* row, std::int32_t count, std::uint8_t highest,
                             std::uint64_t* levelSum);

// counts[i] += 1 when row[i] <= highest[i], for i < count, modulo 256: the
// caller adds at most 255 rows before it reads the counts.
void AddAtOrBelow(const std::uint8_t* row, const std::uint8_t* highest, std::uint8_t* counts, std::int32_t count);

}  // namespace prepare_kernels

}  // namespace blankpage::prepare
