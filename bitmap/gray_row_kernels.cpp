// Gray row kernels and their table by instruction set.
#include "bitmap/gray_row_kernels.h"

#include "bitmap/bitmap_data.h"

#include <array>
#include <cstddef>
#include <cstring>

#if KTO_SIMD_X86
#include <immintrin.h>
#endif

namespace {

// The index is widened to size_t before the multiplication by 3, because a 32-bit product would
// wrap from pixel 1431655766 on. With a 64-bit size_t the byte offset stays right for any width.
#define KTO_RGB_ROW_TO_GRAY_BODY              \
    for (std::uint32_t x = 0; x < width; ++x) \
        gray[x] = Luma(source[3 * std::size_t{x}], source[3 * std::size_t{x} + 1], source[3 * std::size_t{x} + 2]);

// One pixel at a time and without any load beyond the three bytes of a pixel, so it takes any
// width, 0 included. The SSSE3 kernel hands it the pixels left after its last group of 16.
void RgbRowToGray(const std::uint8_t* source, std::uint8_t* gray, std::uint32_t width) { KTO_RGB_ROW_TO_GRAY_BODY }

#if KTO_SIMD_X86
// The wide kernels weigh byte pairs with pmaddubsw, whose weights must fit a
// signed byte: red and blue as the pair (R, B) with (77, 29), green as (G, 0)
// with 75, counted twice. 77 R + 29 B + 150 G + 128 is at most 65408, so the
// 16-bit lanes add without carrying out, and the logical shift by 8 gives
// Luma exactly. 16 pixels are 48 bytes in three registers a, b, c; each
// shuffle takes its register's share of the pairs (0x80 clears a lane).
#define Z static_cast<char>(0x80)
// Pixel i has its red at byte 3i, green at 3i + 1 and blue at 3i + 2 of the 48. The Low masks
// gather pixels 0 to 7 from a and b, the High masks pixels 8 to 15 from b and c. Pixel 5 straddles
// two registers: its red is byte 15 of a, its blue byte 17, which is byte 1 of b. Where one mask
// of a pair picks a byte the other has Z, so the two shuffles can be joined with OR. The set
// argument builds a constant of the caller's register width.
#define KTO_PAIR_MASKS(set)                                                       \
    const auto rbLowA = set(0, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, Z, Z, Z, Z, Z);  \
    const auto rbLowB = set(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 1, 2, 4, 5, 7);      \
    const auto rbHighB = set(8, 10, 11, 13, 14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z); \
    const auto rbHighC = set(Z, Z, Z, Z, Z, 0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15); \
    const auto gLowA = set(1, Z, 4, Z, 7, Z, 10, Z, 13, Z, Z, Z, Z, Z, Z, Z);     \
    const auto gLowB = set(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, Z, 3, Z, 6, Z);       \
    const auto gHighB = set(9, Z, 12, Z, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);    \
    const auto gHighC = set(Z, Z, Z, Z, Z, Z, 2, Z, 5, Z, 8, Z, 11, Z, 14, Z);

// The first argument becomes the lowest byte, so the masks read in memory order.
KTO_TARGET_SSSE3 __m128i SetBytes(char b0, char b1, char b2, char b3, char b4, char b5, char b6, char b7, char b8,
                                  char b9, char b10, char b11, char b12, char b13, char b14, char b15) {
    return _mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
}

KTO_TARGET_SSSE3 void RgbRowToGraySsse3(const std::uint8_t* source, std::uint8_t* gray, std::uint32_t width) {
    KTO_PAIR_MASKS(SetBytes)
    const __m128i redBlueWeights = _mm_set1_epi16(29 * 256 + 77);
    // 150 does not fit a signed byte (at most 127), hence 75 and the doubling by addition below.
    // One product is at most 255 * 75 = 19125, so pmaddubsw does not saturate.
    const __m128i greenWeight = _mm_set1_epi16(75);
    const __m128i rounding = _mm_set1_epi16(128);
    std::uint32_t x = 0;
    // A group is taken only when all 16 of its pixels are in the row: the three loads cover
    // exactly its 48 bytes and the store its 16 gray bytes, so nothing beyond the row is touched.
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* pixels = source + 3 * std::size_t{x};
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 32));
        const __m128i rbLow = _mm_or_si128(_mm_shuffle_epi8(a, rbLowA), _mm_shuffle_epi8(b, rbLowB));
        const __m128i rbHigh = _mm_or_si128(_mm_shuffle_epi8(b, rbHighB), _mm_shuffle_epi8(c, rbHighC));
        const __m128i gLow =
            _mm_maddubs_epi16(_mm_or_si128(_mm_shuffle_epi8(a, gLowA), _mm_shuffle_epi8(b, gLowB)), greenWeight);
        const __m128i gHigh =
            _mm_maddubs_epi16(_mm_or_si128(_mm_shuffle_epi8(b, gHighB), _mm_shuffle_epi8(c, gHighC)), greenWeight);
        // Worked for white: 255 * 77 + 255 * 29 = 27030, plus 128, plus 2 * 19125 makes 65408, and
        // 65408 >> 8 is 255. The sum passes 32767, so the lanes must be read as unsigned from here
        // on; an arithmetic shift would turn bright pixels negative, and the pack would make them
        // 0.
        const __m128i low =
            _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(rbLow, redBlueWeights), rounding), _mm_add_epi16(gLow, gLow));
        const __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(rbHigh, redBlueWeights), rounding),
                                           _mm_add_epi16(gHigh, gHigh));
        // After the shift each lane is 0 to 255, so the saturating pack changes no value; it puts
        // the eight low pixels before the eight high ones.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gray + x),
                         _mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8)));
    }
    RgbRowToGray(source + 3 * std::size_t{x}, gray + x, width - x);
}

// The byte shuffle of AVX2 works within each 16-byte lane, so both lanes get the same mask.
KTO_TARGET_AVX2 __m256i SetLaneBytes(char b0, char b1, char b2, char b3, char b4, char b5, char b6, char b7, char b8,
                                     char b9, char b10, char b11, char b12, char b13, char b14, char b15) {
    const __m128i lane = _mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
    return _mm256_broadcastsi128_si256(lane);
}

// Two 16-pixel groups at once, one in each 16-byte lane.
KTO_TARGET_AVX2 __m256i LoadLanes(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Each lane does the work of one SSSE3 step, with the same masks and the same sums.
KTO_TARGET_AVX2 void RgbRowToGrayAvx2(const std::uint8_t* source, std::uint8_t* gray, std::uint32_t width) {
    KTO_PAIR_MASKS(SetLaneBytes)
    const __m256i redBlueWeights = _mm256_set1_epi16(29 * 256 + 77);
    const __m256i greenWeight = _mm256_set1_epi16(75);
    const __m256i rounding = _mm256_set1_epi16(128);
    std::uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const std::uint8_t* pixels = source + 3 * std::size_t{x};
        // Lane 0 holds bytes 0 to 47 (pixels 0 to 15) across a, b and c, lane 1 bytes 48 to 95
        // (pixels 16 to 31). Three plain 32-byte loads would put the wrong bytes in the lanes for
        // these masks.
        const __m256i a = LoadLanes(pixels, pixels + 48);
        const __m256i b = LoadLanes(pixels + 16, pixels + 64);
        const __m256i c = LoadLanes(pixels + 32, pixels + 80);
        const __m256i rbLow = _mm256_or_si256(_mm256_shuffle_epi8(a, rbLowA), _mm256_shuffle_epi8(b, rbLowB));
        const __m256i rbHigh = _mm256_or_si256(_mm256_shuffle_epi8(b, rbHighB), _mm256_shuffle_epi8(c, rbHighC));
        const __m256i gLow = _mm256_maddubs_epi16(
            _mm256_or_si256(_mm256_shuffle_epi8(a, gLowA), _mm256_shuffle_epi8(b, gLowB)), greenWeight);
        const __m256i gHigh = _mm256_maddubs_epi16(
            _mm256_or_si256(_mm256_shuffle_epi8(b, gHighB), _mm256_shuffle_epi8(c, gHighC)), greenWeight);
        const __m256i low = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(rbLow, redBlueWeights), rounding),
                                             _mm256_add_epi16(gLow, gLow));
        const __m256i high = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(rbHigh, redBlueWeights), rounding),
                                              _mm256_add_epi16(gHigh, gHigh));
        // Packing works within each lane: lane 0 gives pixels 0-15, lane 1 16-31.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gray + x),
                            _mm256_packus_epi16(_mm256_srli_epi16(low, 8), _mm256_srli_epi16(high, 8)));
    }
    // At most 31 pixels are left. A width of 50 goes as 32 here, 16 in the SSSE3 kernel and 2 in
    // the plain loop.
    RgbRowToGraySsse3(source + 3 * std::size_t{x}, gray + x, width - x);
}
#undef Z
#endif

}  // namespace

RgbRowKernel SelectRgbRowToGray(platform::InstructionSet family) noexcept {
#if KTO_SIMD_X86
    // The widest set is tested first, since a family that reaches Avx2 passes the Ssse3 test as
    // well.
    if (family >= platform::InstructionSet::Avx2) return RgbRowToGrayAvx2;
    if (family >= platform::InstructionSet::Ssse3) return RgbRowToGraySsse3;
#endif
    (void)family;
    return RgbRowToGray;
}

namespace {

// The 8 gray bytes of the eight pixels of one black-and-white byte.
using EightGrayPixels = std::array<std::uint8_t, 8>;

// Entry 0xA0, for example, has 255 at pixels 0 and 2 and 0 at the other six.
constexpr std::array<EightGrayPixels, 256> MakeBitsToGray() {
    std::array<EightGrayPixels, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned i = 0; i < 8; ++i) table[byte][i] = (byte & BitMask(i)) ? 255 : 0;
    return table;
}

constexpr std::array<EightGrayPixels, 256> kBitsToGray = MakeBitsToGray();
// Pins the bit order at compile time: the top bit is the leftmost pixel, the lowest bit the
// rightmost.
static_assert(kBitsToGray[0x80][0] == 255 && kBitsToGray[0x80][1] == 0 && kBitsToGray[0x01][7] == 255);

#if KTO_SIMD_X86
// Each output byte takes its source byte (a shuffle of the bytes repeated in
// every 16-byte lane), keeps its own bit (most significant first) and becomes
// 0xFF when that bit is set: 255 or 0, as the table gives. (-0x80 is the byte 0x80.)
#define KTO_BIT_OF_PIXEL \
    -0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, -0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01

// Bytes 0x80, 0x01 give 255 at pixels 0 and 15 and 0 between them.
KTO_TARGET_SSSE3 void BlackWhiteRowToGraySsse3(const std::uint8_t* bits, std::uint8_t* gray,
                                               std::uint32_t width) noexcept {
    const __m128i byteOfPixel = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i bitOfPixel = _mm_setr_epi8(KTO_BIT_OF_PIXEL);
    const std::uint32_t wholePairs = width / 16;
    for (std::uint32_t i = 0; i < wholePairs; ++i) {
        std::uint16_t pair = 0;
        // memcpy reads the two bytes at any alignment; x86 is little-endian, so the row's first
        // byte is the low one, which index 0 of the shuffle picks.
        std::memcpy(&pair, bits + 2 * std::size_t{i}, 2);
        const __m128i spread = _mm_shuffle_epi8(_mm_set1_epi16(static_cast<short>(pair)), byteOfPixel);
        // Comparing with the mask itself, not with zero, gives 0xFF for a set bit.
        const __m128i levels = _mm_cmpeq_epi8(_mm_and_si128(spread, bitOfPixel), bitOfPixel);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gray + 16 * std::size_t{i}), levels);
    }
    // A multiple of 16, so the rest starts on a whole byte. For width 45, done is 32 and the table
    // kernel gets 13 pixels from byte 4.
    const std::uint32_t done = 16 * wholePairs;
    BlackWhiteRowToGray(bits + done / 8, gray + done, width - done);
}

KTO_TARGET_AVX2 void BlackWhiteRowToGrayAvx2(const std::uint8_t* bits, std::uint8_t* gray,
                                             std::uint32_t width) noexcept {
    // Lane 0 spreads bytes 0 and 1 of the word, lane 1 bytes 2 and 3.
    const __m256i byteOfPixel = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
                                                 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bitOfPixel = _mm256_setr_epi8(KTO_BIT_OF_PIXEL, KTO_BIT_OF_PIXEL);
    const std::uint32_t wholeWords = width / 32;
    for (std::uint32_t i = 0; i < wholeWords; ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, bits + 4 * std::size_t{i}, 4);
        // The word is repeated in every 32 bits, so lane 1 finds bytes 2 and 3 in its own half;
        // the shuffle cannot reach across lanes.
        const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(word)), byteOfPixel);
        const __m256i levels = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bitOfPixel), bitOfPixel);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gray + 32 * std::size_t{i}), levels);
    }
    const std::uint32_t done = 32 * wholeWords;
    BlackWhiteRowToGraySsse3(bits + done / 8, gray + done, width - done);
}
#undef KTO_BIT_OF_PIXEL
#endif

}  // namespace

// For width 13 the table writes pixels 0 to 7 and the second loop pixels 8 to 12. The last three
// bits of byte 1 are not looked at, and no gray byte past width is written.
void BlackWhiteRowToGray(const std::uint8_t* bits, std::uint8_t* gray, std::uint32_t width) noexcept {
    const std::uint32_t wholeBytes = width / 8;
    for (std::uint32_t i = 0; i < wholeBytes; ++i)
        std::memcpy(gray + 8 * static_cast<std::size_t>(i), kBitsToGray[bits[i]].data(), 8);
    for (std::uint32_t x = wholeBytes * 8; x < width; ++x) gray[x] = BitOf(bits, x) != 0 ? 255 : 0;
}

BlackWhiteRowKernel SelectBlackWhiteRowToGray(platform::InstructionSet family) noexcept {
#if KTO_SIMD_X86
    // As for RGB, the widest set must be tested first.
    if (family >= platform::InstructionSet::Avx2) return BlackWhiteRowToGrayAvx2;
    if (family >= platform::InstructionSet::Ssse3) return BlackWhiteRowToGraySsse3;
#endif
    (void)family;
    return BlackWhiteRowToGray;
}
