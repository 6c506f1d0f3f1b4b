// x86 kernels of the 8- and 24-bit transforms: quarter turns over 16x16-byte
// blocks (SSE2) and 4x4-pixel blocks (SSSE3) inside cache-sized tiles, and
// row mirrors (SSE2, SSSE3, AVX2).
#include "imageops/kernel_parts.h"
#include "imageops/simd_x86.h"

#if KTO_SIMD_X86

#include <immintrin.h>

#include <cstring>

namespace imageops {
namespace {

// Tiles of the quarter turns: bands of source rows by strips of source
// columns (chosen by measurement on A4 pages). A tile's source bytes and
// destination rows, some 64 KB (8 bits) or 48 KB (24 bits), stay in the
// second-level cache while it is turned.
constexpr std::uint32_t kBandLines = 1024;
constexpr std::uint32_t kStripColumns = 32;
constexpr std::uint32_t kTripleBandLines = 128;
constexpr std::uint32_t kTripleStripColumns = 64;

}  // namespace

void TransposeBytesSse2(const QuarterTurn& turn) {
    const std::uint32_t lines = turn.lines & ~15u;
    const std::uint32_t columns = turn.columns & ~15u;
    for (std::uint32_t i0 = 0, i1 = 0; i0 < lines; i0 = i1) {
        i1 = lines - i0 < kBandLines ? lines : i0 + kBandLines;
        for (std::uint32_t j0 = 0, j1 = 0; j0 < columns; j0 = j1) {
            j1 = columns - j0 < kStripColumns ? columns : j0 + kStripColumns;
            for (std::uint32_t i = i0; i < i1; i += 16)
                for (std::uint32_t j = j0; j < j1; j += 16) {
                    // Block of lines i .. i + 15, columns j .. j + 15: column j + q
                    // becomes bytes i .. i + 15 of the destination row of column j + q.
                    __m128i v[16];
                    for (std::uint32_t m = 0; m < 16; ++m) v[m] = x86::Load16(turn.Line(i + m) + j);
                    x86::TransposeBytes16x16(v);
                    for (std::uint32_t q = 0; q < 16; ++q) x86::Store16(turn.DstRow(j + q) + i, v[q]);
                }
        }
    }
    // The columns right of the blocks, then the lines below them.
    TransposeBytesRange(turn, 1, 0, turn.lines, columns, turn.columns);
    TransposeBytesRange(turn, 1, lines, turn.lines, 0, columns);
}

// 3-byte pixels, 4x4 blocks: each source row's four pixels are spread to
// four 32-bit units, the units transposed, and each column packed back to
// twelve bytes. Block (i, j) reads 16 bytes from pixel j of lines i .. i + 3
// and writes pixels i .. i + 3 of the destination rows of columns j .. j + 3.
KTO_TARGET_SSSE3 void TransposeTriplesSsse3(const QuarterTurn& turn) {
    const std::uint32_t lines = turn.lines & ~3u;
    // Blocks whose 16-byte loads stay in the row: pixel j + 5 exists.
    const std::uint32_t columns = turn.columns >= 6 ? (turn.columns - 6) / 4 * 4 + 4 : 0;
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (std::uint32_t i0 = 0, i1 = 0; i0 < lines; i0 = i1) {
        i1 = lines - i0 < kTripleBandLines ? lines : i0 + kTripleBandLines;
        for (std::uint32_t j0 = 0, j1 = 0; j0 < columns; j0 = j1) {
            j1 = columns - j0 < kTripleStripColumns ? columns : j0 + kTripleStripColumns;
            for (std::uint32_t i = i0; i < i1; i += 4) {
                // A 16-byte store also writes pixels i + 4 and i + 5 of the
                // destination row; blocks and edges done later rewrite them.
                // Near the row's end only the twelve bytes are stored.
                const bool wideStores = turn.lines - i >= 6;
                const std::uint8_t* line0 = turn.Line(i);
                const std::uint8_t* line1 = turn.Line(i + 1);
                const std::uint8_t* line2 = turn.Line(i + 2);
                const std::uint8_t* line3 = turn.Line(i + 3);
                for (std::uint32_t j = j0; j < j1; j += 4) {
                    const std::size_t at = 3 * static_cast<std::size_t>(j);
                    const __m128i r0 = _mm_shuffle_epi8(x86::Load16(line0 + at), spread);
                    const __m128i r1 = _mm_shuffle_epi8(x86::Load16(line1 + at), spread);
                    const __m128i r2 = _mm_shuffle_epi8(x86::Load16(line2 + at), spread);
                    const __m128i r3 = _mm_shuffle_epi8(x86::Load16(line3 + at), spread);
                    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
                    const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
                    const __m128i column[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                                               _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
                    for (std::uint32_t q = 0; q < 4; ++q) {
                        const __m128i packed = _mm_shuffle_epi8(column[q], pack);
                        std::uint8_t* out = turn.DstRow(j + q) + 3 * static_cast<std::size_t>(i);
                        if (wideStores) {
                            x86::Store16(out, packed);
                        } else {
                            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
                            const auto last4 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8)));
                            std::memcpy(out + 8, &last4, 4);
                        }
                    }
                }
            }
        }
    }
    TransposeBytesRange(turn, 3, 0, turn.lines, columns, turn.columns);
    TransposeBytesRange(turn, 3, lines, turn.lines, 0, columns);
}

// The mirrors read the source row from its start: source pixels p .. p + n - 1
// become destination pixels width - p - n .. width - 1 - p.

void MirrorByteRowSse2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    std::uint32_t p = 0;
    for (; width - p >= 16; p += 16) x86::Store16(dst + width - 16 - p, x86::ReverseBytes16(x86::Load16(src + p)));
    MirrorByteRowRange(src, dst, width, 0, width - p);
}

KTO_TARGET_SSSE3 void MirrorByteRowSsse3(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    const __m128i backwards = _mm_setr_epi8(KTO_BYTES_BACKWARDS);
    std::uint32_t p = 0;
    for (; width - p >= 16; p += 16)
        x86::Store16(dst + width - 16 - p, _mm_shuffle_epi8(x86::Load16(src + p), backwards));
    MirrorByteRowRange(src, dst, width, 0, width - p);
}

KTO_TARGET_AVX2 void MirrorByteRowAvx2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    const __m256i backwards = _mm256_setr_epi8(KTO_BYTES_BACKWARDS, KTO_BYTES_BACKWARDS);
    std::uint32_t p = 0;
    for (; width - p >= 32; p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + p));
        // Bytes reversed within each half, then the halves swapped.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + width - 32 - p),
                            _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, backwards), 0x4E));
    }
    MirrorByteRowRange(src, dst, width, 0, width - p);
}

// Four pixels at a time: source pixels p .. p + 3 (bytes 0 .. 11 of a 16-byte
// load, which needs pixel p + 5 to exist) go in reverse order to bytes
// 4 .. 15 of a 16-byte store ending at destination pixel width - 1 - p. Its
// first four bytes fall on pixels that the next step, or the row's portable
// start, writes afterwards.
KTO_TARGET_SSSE3 void MirrorTripleRowSsse3(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    const __m128i reverse4 = _mm_setr_epi8(-1, -1, -1, -1, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2);
    std::uint32_t p = 0;
    for (; width - p >= 6; p += 4) {
        const __m128i v = x86::Load16(src + 3 * static_cast<std::size_t>(p));
        x86::Store16(dst + 3 * static_cast<std::size_t>(width - 4 - p) - 4, _mm_shuffle_epi8(v, reverse4));
    }
    MirrorTripleRowRange(src, dst, width, 0, width - p);
}

}  // namespace imageops

#endif
