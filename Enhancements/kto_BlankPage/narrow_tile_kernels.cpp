// The narrow-tile kernels: a min/max pass over the tile, then, when its levels
// span at most kNarrowTileSpan + 1 levels, one pass per group of levels that
// counts each level of the group with a compare and a subtraction into 8-bit
// lane counters (flushed with psadbw before they can wrap). The darkest level
// is not compared: its count is what the others leave. With AVX2, tiles of at
// most 16 levels are counted two levels per byte instead, through vpshufb
// tables (CountSixteenLevelsAvx2), at half the operations. A row's last
// pixels that fill no whole vector are read with one vector ending at the
// row's end, its lanes already counted made to count nowhere, or, when they
// are a few, counted one by one during the min/max pass.
#include "Enhancements/kto_BlankPage/narrow_tile_kernels.h"

#if KTO_SIMD_X86

#include <immintrin.h>

namespace {

// Levels counted per pass: one counter register and one level register each,
// within the eight vector registers of 32-bit x86 or the sixteen of x86-64.
constexpr int kGroupLevels = sizeof(void*) >= 8 ? 8 : 4;
// Row ends of at most this many pixels past the last whole vector are
// counted one by one; longer ones with a vector ending at the row's end.
constexpr std::size_t kScalarTailPixels = 8;
constexpr std::size_t kLaneCounterLimit = 255;

// How a row splits into vectors of lanes bytes.
struct RowSplit {
    std::size_t wholeVectors;   // vectors from the row's start
    bool endVector;             // one more vector ending at the row's end
    std::size_t scalarPixels;   // pixels at the row's end counted one by one
    std::size_t vectorsPerRow;  // wholeVectors + endVector
};

RowSplit SplitRow(std::size_t width, std::size_t lanes) {
    RowSplit split{};
    split.wholeVectors = width / lanes;
    const std::size_t rest = width % lanes;
    split.endVector = rest > kScalarTailPixels;
    split.scalarPixels = split.endVector ? 0 : rest;
    split.vectorsPerRow = split.wholeVectors + (split.endVector ? 1 : 0);
    return split;
}

void PrefetchRow(const std::uint8_t* row, std::size_t count) {
    for (std::size_t offset = 0; offset < count; offset += 64) __builtin_prefetch(row + offset);
    __builtin_prefetch(row + count - 1);
}

// Requests every row of the next tile, when there is one.
void PrefetchTile(const NarrowTileRows& rows) {
    if (rows.next == nullptr) return;
    for (std::size_t r = 0; r < rows.height; ++r)
        PrefetchRow(rows.next + static_cast<std::ptrdiff_t>(r) * rows.stride, rows.nextWidth);
}

// Adds the last count pixels of row to byLevel, one by one.
inline void CountRowEnd(const std::uint8_t* row, std::size_t width, std::size_t count, std::uint32_t* byLevel) {
    for (std::size_t i = width - count; i < width; ++i) ++byLevel[row[i]];
}

// The mode from the counts of levels lowest + 1 .. lowest + span counted in
// vectorPixels pixels (the darkest level has the rest of them) and the
// counts by level of the pixels counted one by one (rowEndCounts[level]);
// ties to the brightest. Counts wrap modulo 2^32, as a tile's 32-bit histogram does.
std::uint8_t ModeOf(std::uint8_t lowest, int span, std::uint64_t vectorPixels, const std::uint64_t* vectorCounts,
                    const std::uint32_t* rowEndCounts) {
    std::uint32_t counts[kNarrowTileSpan + 1];
    std::uint64_t others = 0;
    for (int k = 1; k <= span; ++k) {
        others += vectorCounts[k];
        counts[k] = static_cast<std::uint32_t>(vectorCounts[k]) + rowEndCounts[lowest + k];
    }
    counts[0] = static_cast<std::uint32_t>(vectorPixels - others) + rowEndCounts[lowest];
    std::uint32_t highest = 0;
    int mode = 0;
    for (int k = span; k >= 0; --k)
        if (counts[k] > highest) highest = counts[k], mode = k;
    return static_cast<std::uint8_t>(lowest + mode);
}

// The lowest byte of all 16 lanes of v, and the highest of h.
std::uint8_t LowestLane(__m128i v) {
    v = _mm_min_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 1));
    return static_cast<std::uint8_t>(_mm_cvtsi128_si32(v));
}

std::uint8_t HighestLane(__m128i h) {
    h = _mm_max_epu8(h, _mm_srli_si128(h, 8));
    h = _mm_max_epu8(h, _mm_srli_si128(h, 4));
    h = _mm_max_epu8(h, _mm_srli_si128(h, 2));
    h = _mm_max_epu8(h, _mm_srli_si128(h, 1));
    return static_cast<std::uint8_t>(_mm_cvtsi128_si32(h));
}

// The two 64-bit lanes of psadbw sums added, each taken modulo 2^32 as the
// tile's 32-bit counts are.
std::uint64_t SumOfSums(__m128i sums) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
           std::uint64_t{static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)))};
}

// The sum of the 8-bit lane counters.
std::uint64_t LaneSum(__m128i counters) { return SumOfSums(_mm_sad_epu8(counters, _mm_setzero_si128())); }

// The level compared in slot k of a group from first on: levels above the
// tile's brightest are compared with the darkest, whose count is not read.
int SlotLevel(int first, int k, std::uint8_t lowest, std::uint8_t highest) {
    return first + k <= highest ? first + k : lowest;
}

// Counts the lanes of bytes equal to each level of the group into its counter.
inline void CountLevels(__m128i bytes, const __m128i* levels, __m128i* counters) {
    for (int k = 0; k < kGroupLevels; ++k) counters[k] = _mm_sub_epi8(counters[k], _mm_cmpeq_epi8(bytes, levels[k]));
}

KTO_TARGET_AVX2 inline void CountLevels(__m256i bytes, const __m256i* levels, __m256i* counters) {
    for (int k = 0; k < kGroupLevels; ++k)
        counters[k] = _mm256_sub_epi8(counters[k], _mm256_cmpeq_epi8(bytes, levels[k]));
}

// The four 64-bit lanes of psadbw sums added.
KTO_TARGET_AVX2 std::uint64_t LaneSum64(__m256i sums) {
    return SumOfSums(_mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
}

KTO_TARGET_AVX2 std::uint64_t LaneSum(__m256i counters) {
    return LaneSum64(_mm256_sad_epu8(counters, _mm256_setzero_si256()));
}

}  // namespace

bool NarrowTileModeSse2(const NarrowTileRows& rows, std::uint8_t* mode) {
    constexpr std::size_t kLanes = 16;
    const RowSplit split = SplitRow(rows.width, kLanes);
    if (split.vectorsPerRow > kLaneCounterLimit) return false;
    const std::size_t endAt = rows.width - kLanes;

    std::uint32_t rowEndCounts[256] = {};
    __m128i low = _mm_set1_epi8(-1), high = _mm_setzero_si128();
    const std::uint8_t* row = rows.first;
    for (std::size_t r = 0; r < rows.height; ++r, row += rows.stride) {
        for (std::size_t v = 0; v < split.wholeVectors; ++v) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + v * kLanes));
            low = _mm_min_epu8(low, bytes);
            high = _mm_max_epu8(high, bytes);
        }
        if (rows.width % kLanes != 0) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + endAt));
            low = _mm_min_epu8(low, bytes);
            high = _mm_max_epu8(high, bytes);
        }
        CountRowEnd(row, rows.width, split.scalarPixels, rowEndCounts);
    }
    const std::uint8_t lowest = LowestLane(low), highest = HighestLane(high);
    const int span = highest - lowest;
    if (span > kNarrowTileSpan) return false;
    if (span == 0) PrefetchTile(rows);

    // Lanes of the end vector that the whole vectors counted already.
    const std::size_t rest = rows.width % kLanes;
    const __m128i laneIndex = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i fresh = _mm_cmpgt_epi8(laneIndex, _mm_set1_epi8(static_cast<char>(kLanes - 1 - rest)));
    const __m128i darkest = _mm_set1_epi8(static_cast<char>(lowest));
    const std::size_t rowsPerFlush = kLaneCounterLimit / (split.vectorsPerRow == 0 ? 1 : split.vectorsPerRow);

    std::uint64_t vectorCounts[kNarrowTileSpan + 1 + kGroupLevels] = {};
    for (int group = lowest + 1; group <= highest; group += kGroupLevels) {
        __m128i levels[kGroupLevels], counters[kGroupLevels];
        for (int k = 0; k < kGroupLevels; ++k) {
            levels[k] = _mm_set1_epi8(static_cast<char>(SlotLevel(group, k, lowest, highest)));
            counters[k] = _mm_setzero_si128();
        }
        std::uint64_t* groupCounts = vectorCounts + (group - lowest);
        row = rows.first;
        std::size_t sinceFlush = 0;
        const std::uint8_t* prefetch = group == lowest + 1 ? rows.next : nullptr;
        for (std::size_t r = 0; r < rows.height; ++r, row += rows.stride) {
            if (prefetch != nullptr)
                PrefetchRow(prefetch + static_cast<std::ptrdiff_t>(r) * rows.stride, rows.nextWidth);
            for (std::size_t v = 0; v < split.wholeVectors; ++v)
                CountLevels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + v * kLanes)), levels, counters);
            if (split.endVector) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + endAt));
                CountLevels(_mm_or_si128(_mm_and_si128(fresh, bytes), _mm_andnot_si128(fresh, darkest)), levels,
                            counters);
            }
            if (++sinceFlush == rowsPerFlush || r + 1 == rows.height) {
                for (int k = 0; k < kGroupLevels; ++k) {
                    groupCounts[k] += LaneSum(counters[k]);
                    counters[k] = _mm_setzero_si128();
                }
                sinceFlush = 0;
            }
        }
    }
    const std::uint64_t vectorPixels = static_cast<std::uint64_t>(rows.height) * (rows.width - split.scalarPixels);
    *mode = ModeOf(lowest, span, vectorPixels, vectorCounts, rowEndCounts);
    return true;
}

// Tiles of at most 16 levels (AVX2): each pixel's distance x from the
// darkest level (0..15) indexes, with vpshufb, a table per pair of levels
// that gives 1 for the pair's darker level and 16 for its brighter one, added
// into a byte counter per pair: two 4-bit counters in each byte, emptied into
// 64-bit sums (psadbw) before they reach 16. The lanes of the end vector that
// the whole vectors counted get x = 0x80, which vpshufb turns into 0.
constexpr int kLevelPairs = 8;
constexpr std::size_t kNibbleCounterLimit = 15;
constexpr int kPairsPerPass = sizeof(void*) >= 8 ? 8 : 4;  // as kGroupLevels

// Adds to the sums the low and the high nibble counters of counter.
KTO_TARGET_AVX2 inline void EmptyNibbles(__m256i& counter, __m256i& darkerSum, __m256i& brighterSum) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    darkerSum = _mm256_add_epi64(darkerSum, _mm256_sad_epu8(_mm256_and_si256(counter, nibble), _mm256_setzero_si256()));
    brighterSum = _mm256_add_epi64(brighterSum, _mm256_sad_epu8(_mm256_and_si256(_mm256_srli_epi16(counter, 4), nibble),
                                                                _mm256_setzero_si256()));
    counter = _mm256_setzero_si256();
}

KTO_TARGET_AVX2 inline void CountPairs(__m256i distances, const __m256i* tables, __m256i* counters) {
    for (int k = 0; k < kPairsPerPass; ++k)
        counters[k] = _mm256_add_epi8(counters[k], _mm256_shuffle_epi8(tables[k], distances));
}

// The counts of levels darkest + 0..15 in the vectors of the tile's rows into
// counts[0..15]; split.vectorsPerRow is at most kNibbleCounterLimit.
KTO_TARGET_AVX2 void CountSixteenLevelsAvx2(const NarrowTileRows& rows, const RowSplit& split, __m256i darkest,
                                            __m256i fresh, std::uint64_t* counts) {
    constexpr std::size_t kLanes = 32;
    const std::size_t endAt = rows.width - kLanes;
    const std::size_t rowsPerFlush = kNibbleCounterLimit / split.vectorsPerRow;
    const __m256i counted = _mm256_set1_epi8(static_cast<char>(0x80));
    for (int firstPair = 0; firstPair < kLevelPairs; firstPair += kPairsPerPass) {
        __m256i tables[kPairsPerPass], counters[kPairsPerPass], darkerSums[kPairsPerPass], brighterSums[kPairsPerPass];
        for (int k = 0; k < kPairsPerPass; ++k) {
            alignas(32) std::uint8_t table[32] = {};
            const int darker = 2 * (firstPair + k);
            table[darker] = table[16 + darker] = 1;
            table[darker + 1] = table[16 + darker + 1] = 16;
            tables[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(table));
            counters[k] = darkerSums[k] = brighterSums[k] = _mm256_setzero_si256();
        }
        const std::uint8_t* prefetch = firstPair == 0 ? rows.next : nullptr;
        const std::uint8_t* row = rows.first;
        std::size_t sinceFlush = 0;
        for (std::size_t r = 0; r < rows.height; ++r, row += rows.stride) {
            if (prefetch != nullptr)
                PrefetchRow(prefetch + static_cast<std::ptrdiff_t>(r) * rows.stride, rows.nextWidth);
            for (std::size_t v = 0; v < split.wholeVectors; ++v) {
                const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + v * kLanes));
                CountPairs(_mm256_sub_epi8(bytes, darkest), tables, counters);
            }
            if (split.endVector) {
                const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + endAt));
                CountPairs(_mm256_blendv_epi8(counted, _mm256_sub_epi8(bytes, darkest), fresh), tables, counters);
            }
            if (++sinceFlush == rowsPerFlush || r + 1 == rows.height) {
                for (int k = 0; k < kPairsPerPass; ++k) EmptyNibbles(counters[k], darkerSums[k], brighterSums[k]);
                sinceFlush = 0;
            }
        }
        for (int k = 0; k < kPairsPerPass; ++k) {
            counts[2 * (firstPair + k)] = LaneSum64(darkerSums[k]);
            counts[2 * (firstPair + k) + 1] = LaneSum64(brighterSums[k]);
        }
    }
}

KTO_TARGET_AVX2 bool NarrowTileModeAvx2(const NarrowTileRows& rows, std::uint8_t* mode) {
    constexpr std::size_t kLanes = 32;
    const RowSplit split = SplitRow(rows.width, kLanes);
    if (split.vectorsPerRow > kLaneCounterLimit) return false;
    const std::size_t endAt = rows.width - kLanes;

    std::uint32_t rowEndCounts[256] = {};
    __m256i low = _mm256_set1_epi8(-1), high = _mm256_setzero_si256();
    const std::uint8_t* row = rows.first;
    for (std::size_t r = 0; r < rows.height; ++r, row += rows.stride) {
        for (std::size_t v = 0; v < split.wholeVectors; ++v) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + v * kLanes));
            low = _mm256_min_epu8(low, bytes);
            high = _mm256_max_epu8(high, bytes);
        }
        if (rows.width % kLanes != 0) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + endAt));
            low = _mm256_min_epu8(low, bytes);
            high = _mm256_max_epu8(high, bytes);
        }
        CountRowEnd(row, rows.width, split.scalarPixels, rowEndCounts);
    }
    const std::uint8_t lowest = LowestLane(_mm_min_epu8(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1)));
    const std::uint8_t highest =
        HighestLane(_mm_max_epu8(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1)));
    const int span = highest - lowest;
    if (span > kNarrowTileSpan) return false;
    if (span == 0) PrefetchTile(rows);

    const std::size_t rest = rows.width % kLanes;
    const __m256i laneIndex = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                               21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i fresh = _mm256_cmpgt_epi8(laneIndex, _mm256_set1_epi8(static_cast<char>(kLanes - 1 - rest)));
    const __m256i darkest = _mm256_set1_epi8(static_cast<char>(lowest));
    const std::size_t rowsPerFlush = kLaneCounterLimit / (split.vectorsPerRow == 0 ? 1 : split.vectorsPerRow);

    std::uint64_t vectorCounts[kNarrowTileSpan + 1 + kGroupLevels] = {};
    const bool sixteenLevels = span < 16 && split.vectorsPerRow <= kNibbleCounterLimit;
    if (sixteenLevels) CountSixteenLevelsAvx2(rows, split, darkest, fresh, vectorCounts);
    for (int group = lowest + 1; !sixteenLevels && group <= highest; group += kGroupLevels) {
        __m256i levels[kGroupLevels], counters[kGroupLevels];
        for (int k = 0; k < kGroupLevels; ++k) {
            levels[k] = _mm256_set1_epi8(static_cast<char>(SlotLevel(group, k, lowest, highest)));
            counters[k] = _mm256_setzero_si256();
        }
        std::uint64_t* groupCounts = vectorCounts + (group - lowest);
        row = rows.first;
        std::size_t sinceFlush = 0;
        const std::uint8_t* prefetch = group == lowest + 1 ? rows.next : nullptr;
        for (std::size_t r = 0; r < rows.height; ++r, row += rows.stride) {
            if (prefetch != nullptr)
                PrefetchRow(prefetch + static_cast<std::ptrdiff_t>(r) * rows.stride, rows.nextWidth);
            for (std::size_t v = 0; v < split.wholeVectors; ++v)
                CountLevels(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + v * kLanes)), levels, counters);
            if (split.endVector) {
                const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + endAt));
                CountLevels(_mm256_blendv_epi8(darkest, bytes, fresh), levels, counters);
            }
            if (++sinceFlush == rowsPerFlush || r + 1 == rows.height) {
                for (int k = 0; k < kGroupLevels; ++k) {
                    groupCounts[k] += LaneSum(counters[k]);
                    counters[k] = _mm256_setzero_si256();
                }
                sinceFlush = 0;
            }
        }
    }
    const std::uint64_t vectorPixels = static_cast<std::uint64_t>(rows.height) * (rows.width - split.scalarPixels);
    *mode = ModeOf(lowest, span, vectorPixels, vectorCounts, rowEndCounts);
    return true;
}

#endif
