// The RGB row kernels. A pixel is written as 4 bytes at 3x whose last byte the
// next pixel overwrites; the row's last pixel is written as exactly 3 bytes,
// so nothing lands past the row. Byte tables keep the kernels independent of
// the processor's byte order. The kernels of each instruction set are
// templates over the set, so that the table of each holds its own copies.
#include "imageops/rgb_rows.h"

#include "imageops/bit_tricks.h"

#include <array>
#include <cstddef>
#include <cstring>

#if KTO_SIMD_X86
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace imageops {
namespace {

// The 24 RGB bytes of the eight pixels of one black-and-white byte.
using EightRgbPixels = std::array<std::uint8_t, 24>;

constexpr std::array<EightRgbPixels, 256> MakeBitsToRgb() {
    std::array<EightRgbPixels, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned i = 0; i < 24; ++i) table[byte][i] = (byte & BitMask(i / 3)) ? 255 : 0;
    return table;
}

constexpr std::array<EightRgbPixels, 256> kBitsToRgb = MakeBitsToRgb();
static_assert(kBitsToRgb[0x80][2] == 255 && kBitsToRgb[0x80][3] == 0 && kBitsToRgb[0x01][21] == 255);

using platform::InstructionSet;

// The largest of count bytes from i on (0 for none), one by one.
std::uint8_t LargestByteFrom(const std::uint8_t* bytes, std::uint32_t i, std::uint32_t count) {
    std::uint8_t largest = 0;
    for (; i < count; ++i) largest = bytes[i] > largest ? bytes[i] : largest;
    return largest;
}

// The largest of count bytes (0 for none).
template <InstructionSet kSet>
std::uint8_t LargestByte(const std::uint8_t* bytes, std::uint32_t count) {
    std::uint8_t largest = 0;
    std::uint32_t i = 0;
#if KTO_SIMD_X86
    if (kSet >= InstructionSet::Sse2 && count >= 16) {  // kSet is a constant
        __m128i wide = _mm_setzero_si128();
        for (; i + 16 <= count; i += 16)
            wide = _mm_max_epu8(wide, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
        alignas(16) std::uint8_t lanes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), wide);
        for (std::uint8_t lane : lanes) largest = lane > largest ? lane : largest;
    }
#endif
    const std::uint8_t rest = LargestByteFrom(bytes, i, count);
    return rest > largest ? rest : largest;
}

void GrayRowToRgbPortable(const std::uint8_t* gray, std::uint8_t* rgb, std::uint32_t width) noexcept;

#if KTO_SIMD_X86
// Sixteen gray bytes at a time, each spread over the three bytes of its pixel
// by three byte shuffles.
KTO_TARGET_SSSE3 void GrayRowToRgbSsse3(const std::uint8_t* gray, std::uint8_t* rgb, std::uint32_t width) noexcept {
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i middle = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i last = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + x));
        auto* target = reinterpret_cast<__m128i*>(rgb + 3 * static_cast<std::size_t>(x));
        _mm_storeu_si128(target, _mm_shuffle_epi8(levels, first));
        _mm_storeu_si128(target + 1, _mm_shuffle_epi8(levels, middle));
        _mm_storeu_si128(target + 2, _mm_shuffle_epi8(levels, last));
    }
    GrayRowToRgbPortable(gray + x, rgb + 3 * static_cast<std::size_t>(x), width - x);
}
#endif

// The pair-table entry of the two pixels at indices[i] and indices[i + 1].
inline const std::uint64_t& PairAt(const IndexedPairColours& pairs, const std::uint8_t* indices, std::uint32_t i) {
    std::uint16_t key;
    std::memcpy(&key, indices + i, 2);  // first index in the low byte (little-endian)
    return pairs.pair[key];
}

#if KTO_SIMD_X86
// The 12 colour bytes of the four pixels at indices[i..i + 3]: two pair
// entries in one register, their 6 colour bytes each squeezed together.
KTO_TARGET_SSSE3 inline __m128i FourPixelsSsse3(const IndexedPairColours& pairs, const std::uint8_t* indices,
                                                std::uint32_t i) {
    const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&PairAt(pairs, indices, i)));
    const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&PairAt(pairs, indices, i + 2)));
    return _mm_shuffle_epi8(_mm_unpacklo_epi64(first, second), squeeze);
}

// Sixteen pixels, eight pairs, per round: four registers of 12 bytes joined
// into three 16-byte stores. Returns the first pixel left unconverted.
KTO_TARGET_SSSE3 std::uint32_t PairsToRgbSsse3(const std::uint8_t* indices, std::uint8_t* rgb, std::uint32_t width,
                                               const IndexedPairColours& pairs) noexcept {
    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i p0 = FourPixelsSsse3(pairs, indices, x), p1 = FourPixelsSsse3(pairs, indices, x + 4);
        const __m128i p2 = FourPixelsSsse3(pairs, indices, x + 8), p3 = FourPixelsSsse3(pairs, indices, x + 12);
        auto* target = reinterpret_cast<__m128i*>(rgb + 3 * static_cast<std::size_t>(x));
        _mm_storeu_si128(target, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
        _mm_storeu_si128(target + 1, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
        _mm_storeu_si128(target + 2, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
    }
    return x;
}
#endif

inline void SetRgb(std::uint8_t* pixel, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    pixel[0] = red;
    pixel[1] = green;
    pixel[2] = blue;
}

void GrayRowToRgbPortable(const std::uint8_t* gray, std::uint8_t* rgb, std::uint32_t width) noexcept {
    if (width == 0) return;
    const std::uint32_t last = width - 1;
    for (std::uint32_t x = 0; x < last; ++x) {
        const std::uint32_t fourCopies = gray[x] * 0x01010101u;  // the same in any byte order
        std::memcpy(rgb + 3 * static_cast<std::size_t>(x), &fourCopies, 4);
    }
    SetRgb(rgb + 3 * static_cast<std::size_t>(last), gray[last], gray[last], gray[last]);
}

}  // namespace

void BlackWhiteRowToRgb(const std::uint8_t* bits, std::uint8_t* rgb, std::uint32_t width) noexcept {
    const std::uint32_t wholeBytes = width / 8;
    for (std::uint32_t i = 0; i < wholeBytes; ++i)
        std::memcpy(rgb + 24 * static_cast<std::size_t>(i), kBitsToRgb[bits[i]].data(), 24);
    for (std::uint32_t x = wholeBytes * 8; x < width; ++x) {
        const std::uint8_t level = BitOf(bits, x) != 0 ? 255 : 0;
        SetRgb(rgb + 3 * static_cast<std::size_t>(x), level, level, level);
    }
}

void MakeIndexedColours(const Palette& palette, IndexedColours* colours) noexcept {
    for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
        const RgbTriple& entry = palette.entries[i];
        SetRgb(colours->entry[i], entry.red, entry.green, entry.blue);
        colours->entry[i][3] = 0;
    }
}

namespace {

// The pixels of an indexed row (width may be 0).
void IndexedRowPixels(const std::uint8_t* indices, std::uint8_t* rgb, std::uint32_t width,
                      const IndexedColours& colours) noexcept {
    if (width == 0) return;
    std::uint32_t x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight pixels, 24 bytes, as three 8-byte words; entry bytes red, green,
    // blue are the low three bytes of the entry read as a word.
    auto entry = [&](std::uint32_t i) {
        std::uint32_t word;
        std::memcpy(&word, colours.entry[indices[i]], 4);
        return std::uint64_t{word};
    };
    for (; x + 8 < width; x += 8) {  // the last pixel is left to the tail
        const std::uint64_t e0 = entry(x), e1 = entry(x + 1), e2 = entry(x + 2), e3 = entry(x + 3);
        const std::uint64_t e4 = entry(x + 4), e5 = entry(x + 5), e6 = entry(x + 6), e7 = entry(x + 7);
        const std::uint64_t word0 = e0 | e1 << 24 | e2 << 48;
        const std::uint64_t word1 = e2 >> 16 | e3 << 8 | e4 << 32 | e5 << 56;
        const std::uint64_t word2 = e5 >> 8 | e6 << 16 | e7 << 40;
        std::uint8_t* target = rgb + 3 * static_cast<std::size_t>(x);
        std::memcpy(target, &word0, 8);  // three separate stores, each from a register
        std::memcpy(target + 8, &word1, 8);
        std::memcpy(target + 16, &word2, 8);
    }
#endif
    for (; x + 1 < width; ++x) std::memcpy(rgb + 3 * static_cast<std::size_t>(x), colours.entry[indices[x]], 4);
    std::memcpy(rgb + 3 * static_cast<std::size_t>(x), colours.entry[indices[x]], 3);
}

template <InstructionSet kSet>
std::uint8_t IndexedRowToRgb(const std::uint8_t* indices, std::uint8_t* rgb, std::uint32_t width,
                             const IndexedColours& colours) noexcept {
    IndexedRowPixels(indices, rgb, width, colours);
    return LargestByte<kSet>(indices, width);
}

}  // namespace

bool MakeIndexedPairColours(const IndexedColours& colours, IndexedPairColours* pairs) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (std::uint32_t second = 0; second < kPaletteEntries; ++second) {
        std::uint32_t secondWord;
        std::memcpy(&secondWord, colours.entry[second], 4);
        for (std::uint32_t first = 0; first < kPaletteEntries; ++first) {
            std::uint32_t firstWord;
            std::memcpy(&firstWord, colours.entry[first], 4);
            pairs->pair[first | second << 8] = std::uint64_t{firstWord} | std::uint64_t{secondWord} << 24;
        }
    }
    return true;
#else
    (void)colours;
    (void)pairs;
    return false;
#endif
}

namespace {

template <InstructionSet kSet>
std::uint8_t IndexedRowToRgbByPairs(const std::uint8_t* indices, std::uint8_t* rgb, std::uint32_t width,
                                    const IndexedColours& colours, const IndexedPairColours& pairs) noexcept {
    std::uint32_t x = 0;
    auto pairAt = [&](std::uint32_t i) { return PairAt(pairs, indices, i); };  // its top 2 bytes are 0
#if KTO_SIMD_X86
    if constexpr (kSet >= InstructionSet::Ssse3) x = PairsToRgbSsse3(indices, rgb, width, pairs);
#if defined(__x86_64__)
    // Sixteen pixels, eight pairs, as three 16-byte stores: fewer, wider
    // stores keep up better with an output that is not in the cache.
    for (; kSet >= InstructionSet::Sse2 && x + 16 <= width; x += 16) {  // kSet is a constant
        const std::uint64_t p0 = pairAt(x), p1 = pairAt(x + 2), p2 = pairAt(x + 4), p3 = pairAt(x + 6);
        const std::uint64_t p4 = pairAt(x + 8), p5 = pairAt(x + 10), p6 = pairAt(x + 12), p7 = pairAt(x + 14);
        auto* target = reinterpret_cast<__m128i*>(rgb + 3 * static_cast<std::size_t>(x));
        _mm_storeu_si128(target, _mm_set_epi64x(static_cast<long long>(p1 >> 16 | p2 << 32),
                                                static_cast<long long>(p0 | p1 << 48)));
        _mm_storeu_si128(target + 1, _mm_set_epi64x(static_cast<long long>(p4 | p5 << 48),
                                                    static_cast<long long>(p2 >> 32 | p3 << 16)));
        _mm_storeu_si128(target + 2, _mm_set_epi64x(static_cast<long long>(p6 >> 32 | p7 << 16),
                                                    static_cast<long long>(p5 >> 16 | p6 << 32)));
    }
#endif
#endif
    // Eight pixels, four pairs of 6 bytes, as three 8-byte words.
    for (; x + 8 <= width; x += 8) {
        const std::uint64_t p0 = pairAt(x), p1 = pairAt(x + 2), p2 = pairAt(x + 4), p3 = pairAt(x + 6);
        const std::uint64_t word0 = p0 | p1 << 48, word1 = p1 >> 16 | p2 << 32, word2 = p2 >> 32 | p3 << 16;
        std::uint8_t* target = rgb + 3 * static_cast<std::size_t>(x);
        std::memcpy(target, &word0, 8);
        std::memcpy(target + 8, &word1, 8);
        std::memcpy(target + 16, &word2, 8);
    }
    // Two pixels per 8-byte store, whose last 2 bytes the next pair overwrites;
    // the last pair stores inside the row.
    for (; x + 3 <= width; x += 2) std::memcpy(rgb + 3 * static_cast<std::size_t>(x), &PairAt(pairs, indices, x), 8);
    IndexedRowPixels(indices + x, rgb + 3 * static_cast<std::size_t>(x), width - x, colours);
    return LargestByte<kSet>(indices, width);
}

constexpr RgbRowKernels kPortableRows = {GrayRowToRgbPortable, IndexedRowToRgb<InstructionSet::Portable>,
                                         IndexedRowToRgbByPairs<InstructionSet::Portable>};
#if KTO_SIMD_X86
constexpr RgbRowKernels kSse2Rows = {GrayRowToRgbPortable, IndexedRowToRgb<InstructionSet::Sse2>,
                                     IndexedRowToRgbByPairs<InstructionSet::Sse2>};
constexpr RgbRowKernels kSsse3Rows = {GrayRowToRgbSsse3, IndexedRowToRgb<InstructionSet::Ssse3>,
                                      IndexedRowToRgbByPairs<InstructionSet::Ssse3>};
#endif

}  // namespace

const RgbRowKernels& SelectRgbRowKernels(InstructionSet family) noexcept {
#if KTO_SIMD_X86
    if (family >= InstructionSet::Ssse3) return kSsse3Rows;
    if (family >= InstructionSet::Sse2) return kSse2Rows;
#endif
    (void)family;
    return kPortableRows;
}

}  // namespace imageops
