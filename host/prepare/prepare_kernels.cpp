// Portable and SSE2 paths of the preparation's pixel loops.
#include "host/prepare/prepare_kernels.h"

#include "host/prepare/faint_marks.h"
#include "platform/instruction_set.h"

#if KTO_SIMD_X86
#include <immintrin.h>
#endif

namespace blankpage::prepare {

namespace prepare_kernels {
namespace {

// Pixel 0 of a mask word is its highest bit, so shifting this right by x & 31 gives the bit of
// pixel x. Both the marking loops and PaintMasked rest on this order.
constexpr std::uint32_t kFirstPixelBit = 0x80000000u;

// Bit i of mask to bit 31 - i.
std::uint32_t ReverseBits(std::uint32_t mask) {
    // Swaps neighbouring bits, then pairs, nibbles, bytes and halves. A mask of 1 moves through 2,
    // 8, 0x80 and 0x8000 to 0x80000000, so the pixel at bit 0 becomes the leftmost of the word.
    mask = ((mask >> 1) & 0x55555555u) | ((mask & 0x55555555u) << 1);
    mask = ((mask >> 2) & 0x33333333u) | ((mask & 0x33333333u) << 2);
    mask = ((mask >> 4) & 0x0F0F0F0Fu) | ((mask & 0x0F0F0F0Fu) << 4);
    mask = ((mask >> 8) & 0x00FF00FFu) | ((mask & 0x00FF00FFu) << 8);
    return (mask >> 16) | (mask << 16);
}

// Also finishes the unaligned ends of the SSE2 path. Bits are only ORed in, so marks already in
// words survive; pixel 33, for example, sets 0x40000000 in words[1].
void MarkDarkPortable(const std::uint8_t* row, std::int32_t first, std::int32_t end, std::uint8_t below,
                      std::uint32_t* words) {
    for (std::int32_t x = first; x < end; ++x)
        if (row[x] < below) words[x >> 5] |= kFirstPixelBit >> (x & 31);
}

std::uint64_t CopyRaisedPortable(const std::uint8_t* source, std::uint8_t* target, std::int32_t count,
                                 std::uint8_t raise) {
    std::uint64_t changed = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        // The sum is taken as int, so it can pass 255 before it is clamped: 250 raised by 10 is
        // 260 and becomes 255. A pixel already at 255 stays there and is not counted as changed.
        const int level = source[i] + raise;
        const std::uint8_t raised = static_cast<std::uint8_t>(level > 255 ? 255 : level);
        changed += raised != source[i];
        // Written only after the comparison has read source[i], which is what lets source and
        // target be the same row.
        target[i] = raised;
    }
    return changed;
}

std::uint64_t StretchFaintPortable(std::uint8_t* row, std::int32_t count, std::uint8_t paper, int depth) {
    std::uint64_t changed = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        // FaintStretchedLevel is the rule itself; the SSE2 path repeats it as vector arithmetic
        // and comes back here for its last pixels. A change to the rule has to be made in both, or
        // a pixel's result would depend on its place in the row.
        const std::uint8_t stretched = FaintStretchedLevel(row[i], paper, depth);
        changed += stretched != row[i];
        row[i] = stretched;
    }
    return changed;
}

// Adds to *levelSum instead of setting it, because the SSE2 path has already added its own part
// when it calls this for the tail.
std::uint32_t CountAtOrBelowPortable(const std::uint8_t* row, std::int32_t count, std::uint8_t highest,
                                     std::uint64_t* levelSum) {
    std::uint32_t found = 0;
    std::uint64_t sum = 0;
    for (std::int32_t i = 0; i < count; ++i)
        if (row[i] <= highest) {
            ++found;
            sum += row[i];
        }
    *levelSum += sum;
    return found;
}

void AddAtOrBelowPortable(const std::uint8_t* row, const std::uint8_t* highest, std::uint8_t* counts,
                          std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) counts[i] = static_cast<std::uint8_t>(counts[i] + (row[i] <= highest[i]));
}

#if KTO_SIMD_X86
// The dark bits of the 16 pixels at row, bit i for pixel i.
// Adds the 16 bytes of bytes to the two 64-bit sums of sums with psadbw;
// with bytes of 0 or 1 it counts compare results without a population
// count, which the baseline instruction set lacks (a library call per use).
inline __m128i AddBytes(__m128i sums, __m128i bytes) {
    // Against zero, psadbw gives the plain sum of the eight bytes in each half. That is at most 8
    // * 255 = 2040 a call, so the 64-bit lanes do not overflow over a row.
    return _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128()));
}

inline std::uint64_t SumOfLanes(__m128i sums) {
    // The aligned store below needs this 16-byte alignment.
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    return lanes[0] + lanes[1];
}

inline std::uint32_t DarkBits16(const std::uint8_t* row, __m128i highestDark) {
    const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    // SSE2 has no unsigned byte comparison, so level <= highestDark is tested as min(level,
    // highestDark) == level. The movemask puts pixel i at bit i, the reverse of the mask rows'
    // order, hence ReverseBits in the caller.
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(levels, highestDark), levels)));
}

void MarkDarkSse2(const std::uint8_t* row, std::int32_t first, std::int32_t end, std::uint8_t below,
                  std::uint32_t* words) {
    // Nothing is below level 0, and below - 1 would wrap to 255 and mark every pixel.
    if (below == 0 || first >= end) return;
    // The comparison includes its limit, so below = 100 becomes a highest dark level of 99.
    const __m128i highestDark = _mm_set1_epi8(static_cast<char>(below - 1));
    std::int32_t x = first;
    // The partial word at the start, then whole words, then the rest.
    const std::int32_t wholeStart = (first + 31) & ~31;
    // With first = 40, wholeStart is 64 and pixels 40..63 go one at a time. If end is 50 the stop
    // is 50, and the two later parts find nothing left to do.
    if (wholeStart > x) {
        const std::int32_t stop = wholeStart < end ? wholeStart : end;
        MarkDarkPortable(row, x, stop, below, words);
        x = stop;
    }
    for (; x + 32 <= end; x += 32) {
        // x is a multiple of 32 here, so the two groups of 16 pixels fill exactly one mask word,
        // the later group in the upper half until the reversal.
        const std::uint32_t bits = DarkBits16(row + x, highestDark) | (DarkBits16(row + x + 16, highestDark) << 16);
        if (bits != 0) words[x >> 5] |= ReverseBits(bits);
    }
    MarkDarkPortable(row, x, end, below, words);
}

std::uint64_t CopyRaisedSse2(const std::uint8_t* source, std::uint8_t* target, std::int32_t count, std::uint8_t raise) {
    const __m128i raises = _mm_set1_epi8(static_cast<char>(raise));
    const __m128i one = _mm_set1_epi8(1);
    __m128i changed = _mm_setzero_si128();
    std::int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        // The saturating add clamps at 255 as the portable path does. The levels are loaded before
        // the store, so working in place is fine.
        const __m128i raised = _mm_adds_epu8(levels, raises);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), raised);
        // Gives 1 for a byte that differs and 0 for one that is equal, so the byte sum is the
        // count of changed pixels.
        changed = AddBytes(changed, _mm_andnot_si128(_mm_cmpeq_epi8(raised, levels), one));
    }
    return SumOfLanes(changed) + CopyRaisedPortable(source + i, target + i, count - i, raise);
}

// d = paper - level (saturating); within depth - 1 of the paper the band
// 255 - max(0, d - (half - 1)), else the level lowered by the shift.
std::uint64_t StretchFaintSse2(std::uint8_t* row, std::int32_t count, std::uint8_t paper, int depth) {
    // Both depth - 1 and half - 1 must fit an unsigned byte, which is why depth has to be 2..255:
    // a depth of 1 would make half - 1 wrap to 255.
    const int half = depth / 2;
    const int shift = int{paper} - depth - kHighestStretchedMark;
    const __m128i papers = _mm_set1_epi8(static_cast<char>(paper));
    const __m128i nearest = _mm_set1_epi8(static_cast<char>(depth - 1));  // d at most this: not a mark
    const __m128i whiteUpTo = _mm_set1_epi8(static_cast<char>(half - 1));
    // A negative shift cast to a byte would become a large subtraction and blacken the marks, so
    // it is held at 0.
    const __m128i shifts = _mm_set1_epi8(static_cast<char>(shift > 0 ? shift : 0));
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1), one = _mm_set1_epi8(1);
    __m128i changed = zero;
    std::int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        // A pixel lighter than the paper saturates to a distance of 0; it then counts as near the
        // paper and comes out as 255.
        const __m128i below = _mm_subs_epu8(papers, levels);
        const __m128i nearPaper = _mm_cmpeq_epi8(_mm_subs_epu8(below, nearest), zero);
        // XOR with all ones is 255 minus the byte. With paper 200 and depth 20, level 195 is 5
        // below and gives 255, while level 185 is 15 below and gives 255 - (15 - 9) = 249.
        const __m128i band = _mm_xor_si128(_mm_subs_epu8(below, whiteUpTo), ones);
        const __m128i marks = _mm_subs_epu8(levels, shifts);
        // Picks one of the two results per byte through the mask, as SSE2 has no blend
        // instruction.
        const __m128i stretched = _mm_or_si128(_mm_and_si128(nearPaper, band), _mm_andnot_si128(nearPaper, marks));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), stretched);
        changed = AddBytes(changed, _mm_andnot_si128(_mm_cmpeq_epi8(stretched, levels), one));
    }
    return SumOfLanes(changed) + StretchFaintPortable(row + i, count - i, paper, depth);
}

// Counts the bytes at or below highest 16 at a time; their levels summed with psadbw.
std::uint32_t CountAtOrBelowSse2(const std::uint8_t* row, std::int32_t count, std::uint8_t highest,
                                 std::uint64_t* levelSum) {
    const __m128i highests = _mm_set1_epi8(static_cast<char>(highest));
    const __m128i one = _mm_set1_epi8(1);
    __m128i sums = _mm_setzero_si128();
    __m128i found = _mm_setzero_si128();
    std::int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i atOrBelow = _mm_cmpeq_epi8(_mm_min_epu8(levels, highests), levels);
        found = AddBytes(found, _mm_and_si128(atOrBelow, one));
        // The mask zeroes the levels above the limit, so the byte sum takes in only the counted
        // pixels.
        sums = AddBytes(sums, _mm_and_si128(levels, atOrBelow));
    }
    *levelSum += SumOfLanes(sums);
    // The tail call adds its own levels to *levelSum and returns only its count.
    return static_cast<std::uint32_t>(SumOfLanes(found)) +
           CountAtOrBelowPortable(row + i, count - i, highest, levelSum);
}

// The compare's all-ones bytes are -1: subtracting them adds one.
void AddAtOrBelowSse2(const std::uint8_t* row, const std::uint8_t* highest, std::uint8_t* counts, std::int32_t count) {
    std::int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i limits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(highest + i));
        const __m128i atOrBelow = _mm_cmpeq_epi8(_mm_min_epu8(levels, limits), levels);
        __m128i* target = reinterpret_cast<__m128i*>(counts + i);
        _mm_storeu_si128(target, _mm_sub_epi8(_mm_loadu_si128(target), atOrBelow));
    }
    // Row, limits and counts advance together, so the remaining columns keep their own limits.
    AddAtOrBelowPortable(row + i, highest + i, counts + i, count - i);
}

KTO_TARGET_AVX2 void AddAtOrBelowAvx2(const std::uint8_t* row, const std::uint8_t* highest, std::uint8_t* counts,
                                      std::int32_t count) {
    std::int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i levels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i limits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(highest + i));
        const __m256i atOrBelow = _mm256_cmpeq_epi8(_mm256_min_epu8(levels, limits), levels);
        __m256i* target = reinterpret_cast<__m256i*>(counts + i);
        _mm256_storeu_si256(target, _mm256_sub_epi8(_mm256_loadu_si256(target), atOrBelow));
    }
    // The rest falls through the narrower paths: of 55 columns, 32 are done here, 16 by SSE2 and 7
    // one at a time.
    AddAtOrBelowSse2(row + i, highest + i, counts + i, count - i);
}
#endif

bool UseSse2() {
#if KTO_SIMD_X86
    // The comparison relies on InstructionSet being ordered from lesser to greater sets, so a
    // machine with more than SSE2 also qualifies.
    return platform::KernelInstructionSet() >= platform::InstructionSet::Sse2;
#else
    return false;
#endif
}

}  // namespace

void MarkDarkPixels(const std::uint8_t* row, std::int32_t first, std::int32_t end, std::uint8_t below,
                    std::uint32_t* words) {
#if KTO_SIMD_X86
    if (UseSse2()) return MarkDarkSse2(row, first, end, below, words);
#endif
    MarkDarkPortable(row, first, end, below, words);
}

std::uint64_t CopyRaised(const std::uint8_t* source, std::uint8_t* target, std::int32_t count, std::uint8_t raise) {
#if KTO_SIMD_X86
    if (UseSse2()) return CopyRaisedSse2(source, target, count, raise);
#endif
    return CopyRaisedPortable(source, target, count, raise);
}

std::uint64_t PaintMasked(std::uint8_t* row, const std::uint32_t* words, std::int32_t width, std::uint8_t level) {
    std::uint64_t changed = 0;
    const std::int32_t wordCount = (width + 31) / 32;
    for (std::int32_t w = 0; w < wordCount; ++w) {
        std::uint32_t bits = words[w];
        // Visits only the set bits. The test also protects __builtin_clz, whose result is
        // undefined for 0.
        while (bits != 0) {
            const int bit = __builtin_clz(bits);  // the leftmost marked pixel of the word
            bits &= ~(kFirstPixelBit >> bit);
            const std::int32_t x = w * 32 + bit;
            // The last word can have bits beyond the row: at width 40, bit 8 of word 1 would be
            // pixel 40. Bits come left to right, so the others left in that word lie outside too.
            if (x >= width) break;
            changed += row[x] != level;
            row[x] = level;
        }
    }
    return changed;
}

std::uint64_t StretchFaint(std::uint8_t* row, std::int32_t count, std::uint8_t paper, int depth) {
#if KTO_SIMD_X86
    if (UseSse2()) return StretchFaintSse2(row, count, paper, depth);
#endif
    return StretchFaintPortable(row, count, paper, depth);
}

std::uint32_t CountAtOrBelow(const std::uint8_t* row, std::int32_t count, std::uint8_t highest,
                             std::uint64_t* levelSum) {
#if KTO_SIMD_X86
    if (UseSse2()) return CountAtOrBelowSse2(row, count, highest, levelSum);
#endif
    return CountAtOrBelowPortable(row, count, highest, levelSum);
}

void AddAtOrBelow(const std::uint8_t* row, const std::uint8_t* highest, std::uint8_t* counts, std::int32_t count) {
#if KTO_SIMD_X86
    // Asked before UseSse2, which would accept an AVX2 machine as well and so keep the wider path
    // from being reached.
    if (platform::KernelInstructionSet() >= platform::InstructionSet::Avx2)
        return AddAtOrBelowAvx2(row, highest, counts, count);
    if (UseSse2()) return AddAtOrBelowSse2(row, highest, counts, count);
#endif
    AddAtOrBelowPortable(row, highest, counts, count);
}

}  // namespace prepare_kernels

}  // namespace blankpage::prepare
