// The wide-load count of a narrow tile for the blank-page detector. A tile
// whose levels all lie within kNarrowTileSpan of its darkest level is judged
// from its mode alone (blank_page_detector.cpp says why); these kernels find
// the tile's darkest and brightest levels with vector min/max, and when the
// span is narrow count its few levels with vector compares (AVX2: up to 16
// levels with byte shuffles, two 4-bit counters a byte).
//
//   NarrowTileRows        the tile's rows, and the next tile's for prefetching
//   kNarrowTileSpan       the widest span (brightest - darkest level) they count
//   NarrowTileModeSse2    the SSE2 form, for tiles at least 16 pixels wide
//   NarrowTileModeAvx2    the AVX2 form, for tiles at least 32 pixels wide
#pragma once

#include "platform/instruction_set.h"

#include <cstddef>
#include <cstdint>

// The widest span of levels in a tile whose mode alone decides its verdict.
constexpr int kNarrowTileSpan = 30;

// One tile's pixels: height rows of width bytes, stride bytes apart.
struct NarrowTileRows {
    const std::uint8_t* first;  // the tile's first pixel
    std::ptrdiff_t stride;      // bytes from a row to the next
    std::size_t width;          // pixels per row
    std::size_t height;         // rows, at least 1
    const std::uint8_t* next;   // the next tile's first pixel (same rows), or null
    std::size_t nextWidth;      // its pixels per row
};

#if KTO_SIMD_X86
// True when the tile's brightest level is at most kNarrowTileSpan above its
// darkest; *mode then receives its most frequent level, the brightest of a
// tie. False, *mode untouched, for a wider tile or one whose rows are too long
// for the 8-bit lane counters between flushes (more than 255 vectors).
// Reads only the tile's pixels; requests the next tile's rows from memory.
// rows.width is at least 16.
bool NarrowTileModeSse2(const NarrowTileRows& rows, std::uint8_t* mode);
// The same with 32-byte vectors; rows.width is at least 32. Only where
// KernelInstructionSet() is Avx2.
bool NarrowTileModeAvx2(const NarrowTileRows& rows, std::uint8_t* mode);
#endif
