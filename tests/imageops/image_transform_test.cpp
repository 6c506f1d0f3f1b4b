// CImageTransform: the documented examples, sizes and refusals, the class's
// members, round trips, and every kernel of every instruction set held byte
// for byte against the per-pixel reference.
#include "imageops/image_transform.h"
#include "imageops/transform_kernels.h"
#include "support/kernel_families.h"
#include "support/transform_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

using imageops::Mapping;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes RandomBytes(std::size_t size, std::mt19937& random) {
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Calls the transform with a null destination, then into a buffer of the
// returned size filled with prefill; the buffer must hold exactly that size.
Bytes Apply(RawTransform transform, std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel, Bytes source,
            std::uint8_t prefill = 0) {
    const unsigned long size = transform(width, height, bitsPerPixel, source.data(), nullptr);
    Bytes destination(size, prefill);
    EXPECT_EQ(transform(width, height, bitsPerPixel, source.data(), destination.data()), size);
    return destination;
}

std::string Trace(const char* name, std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) {
    return std::string(name) + " " + std::to_string(width) + "x" + std::to_string(height) + " at " +
           std::to_string(bitsPerPixel) + " bits";
}

}  // namespace

// The example of image_transform.h.
TEST(CImageTransform, TurnsAndMirrorsThe3x2Example) {
    const Bytes source = {'a', 'b', 'c', 'd', 'e', 'f'};
    const struct {
        RawTransform transform;
        const char* rows;
    } cases[] = {
        {CImageTransform::Rotate90, "cfbead"},       {CImageTransform::Rotate270, "daebfc"},
        {CImageTransform::Rotate180, "fedcba"},      {CImageTransform::VerticalFlip, "cbafed"},
        {CImageTransform::HorizontalFlip, "defabc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(Apply(c.transform, 3, 2, 8, source), Bytes(c.rows, c.rows + 6));
    }
}

TEST(CImageTransform, QuarterTurnsPutAnEdgeColumnIntoTheFirstRow) {
    // A 10x3 1-bit image with only pixel (9, 0) set: Rotate90 puts the last
    // column into the first row, top pixel at the left; Rotate270 puts the
    // first column into the first row, bottom pixel at the left.
    Bytes source(6, 0);
    source[1] = 0x40;  // pixel 9 of row 0
    Bytes turned = Apply(CImageTransform::Rotate90, 10, 3, 1, source);
    EXPECT_EQ(turned[0], 0x80);
    source = Bytes(6, 0);
    source[4] = 0x80;  // pixel (0, 2): bottom of the first column
    turned = Apply(CImageTransform::Rotate270, 10, 3, 1, source);
    EXPECT_EQ(turned[0], 0x80);
    EXPECT_EQ(std::count(turned.begin(), turned.end(), 0), 9);
}

TEST(CImageTransform, SizeQueriesFollowTheTable) {
    struct Case {
        std::uint32_t width, height, bitsPerPixel;
        unsigned long quarterTurnSize, otherSize;
    };
    const Case cases[] = {
        {10, 3, 1, 10, 6}, {3, 10, 1, 6, 10}, {8, 8, 1, 8, 8},      {9, 1, 1, 9, 2},
        {1, 1, 1, 1, 1},   {3, 2, 8, 6, 6},   {7, 5, 24, 105, 105}, {2480, 3508, 1, 2480 * 439, 3508 * 310},
        {0, 5, 1, 0, 0},   {5, 0, 24, 0, 0},  {0, 0, 8, 0, 0},
    };
    for (const Case& c : cases)
        for (const NamedTransform& t : kNamedTransforms) {
            SCOPED_TRACE(Trace(t.name, c.width, c.height, c.bitsPerPixel));
            const bool quarterTurn = t.mapping == Mapping::Rotate90 || t.mapping == Mapping::Rotate270;
            // A size query reads no source.
            EXPECT_EQ(t.transform(c.width, c.height, c.bitsPerPixel, nullptr, nullptr),
                      quarterTurn ? c.quarterTurnSize : c.otherSize);
        }
}

TEST(CImageTransform, UnhandledDepthsAreRefusedWithoutTouchingEitherBuffer) {
    for (unsigned int depth : {0u, 2u, 4u, 7u, 9u, 16u, 23u, 25u, 32u, 0xFFFFFFFFu})
        for (const NamedTransform& t : kNamedTransforms) {
            SCOPED_TRACE(Trace(t.name, 4, 4, depth));
            Bytes source(64, 0x5A), destination(64, 0xC3);
            EXPECT_EQ(t.transform(4, 4, depth, source.data(), nullptr), 0xFFFFFFFFul);
            EXPECT_EQ(t.transform(4, 4, depth, source.data(), destination.data()), 0xFFFFFFFFul);
            EXPECT_EQ(t.transform(4, 4, depth, nullptr, destination.data()), 0xFFFFFFFFul);
            EXPECT_EQ(destination, Bytes(64, 0xC3));
            EXPECT_EQ(source, Bytes(64, 0x5A));
        }
    EXPECT_EQ(kTransformDepthRefused, 0xFFFFFFFFul);
}

TEST(CImageTransform, EmptyImagesGiveZeroAndWriteNothing) {
    for (std::uint32_t depth : kRawDepths)
        for (const NamedTransform& t : kNamedTransforms)
            for (auto [width, height] : {std::pair<std::uint32_t, std::uint32_t>{0, 7}, {7, 0}, {0, 0}}) {
                SCOPED_TRACE(Trace(t.name, width, height, depth));
                Bytes destination(16, 0xEE);
                EXPECT_EQ(t.transform(width, height, depth, nullptr, destination.data()), 0ul);
                EXPECT_EQ(destination, Bytes(16, 0xEE));
            }
}

TEST(CImageTransform, OneBitFillBitsKeepTheDestinationsValues) {
    // 10x3, every pixel and every source fill bit set.
    const Bytes source(6, 0xFF);
    for (const NamedTransform& t : kNamedTransforms) {
        SCOPED_TRACE(t.name);
        const bool quarterTurn = t.mapping == Mapping::Rotate90 || t.mapping == Mapping::Rotate270;
        // Rows of 3 pixels (1 byte, 5 fill bits) or of 10 pixels (2 bytes, 6 fill bits).
        const Bytes zeroFilled = quarterTurn ? Bytes(10, 0xE0) : Bytes{0xFF, 0xC0, 0xFF, 0xC0, 0xFF, 0xC0};
        EXPECT_EQ(Apply(t.transform, 10, 3, 1, source, 0x00), zeroFilled);
        EXPECT_EQ(Apply(t.transform, 10, 3, 1, source, 0xFF), Bytes(zeroFilled.size(), 0xFF));
    }
    // The source's fill bits never reach the result.
    const Bytes clean = {0x12, 0x40, 0x34, 0x80, 0x56, 0xC0};
    Bytes dirty = clean;
    for (std::size_t i = 1; i < dirty.size(); i += 2) dirty[i] |= 0x3F;
    EXPECT_EQ(Apply(CImageTransform::VerticalFlip, 10, 3, 1, dirty),
              Apply(CImageTransform::VerticalFlip, 10, 3, 1, clean));
    // Row 0 is 0001001001, reversed 1001001000; row 1 0011010010; row 2 0101011011.
    EXPECT_EQ(Apply(CImageTransform::VerticalFlip, 10, 3, 1, clean), (Bytes{0x92, 0x00, 0x4B, 0x00, 0xDA, 0x80}));
}

TEST(CImageTransform, TwentyFourBitPixelsKeepTheirByteOrder) {
    // A 2x2 image whose pixel (1, 0) is 10, 20, 30; it lands as 10, 20, 30.
    const Bytes source = {0, 0, 0, 10, 20, 30, 0, 0, 0, 0, 0, 0};
    const struct {
        RawTransform transform;
        std::size_t at;  // byte offset of the pixel's place
    } cases[] = {{CImageTransform::Rotate90, 0},
                 {CImageTransform::Rotate180, 6},
                 {CImageTransform::Rotate270, 9},
                 {CImageTransform::VerticalFlip, 0},
                 {CImageTransform::HorizontalFlip, 9}};
    for (const auto& c : cases) {
        Bytes expected(12, 0);
        expected[c.at] = 10, expected[c.at + 1] = 20, expected[c.at + 2] = 30;
        EXPECT_EQ(Apply(c.transform, 2, 2, 24, source), expected) << "at " << c.at;
    }
}

TEST(CImageTransform, ImagesLargerThan32BitsAreNotMoved) {
    struct Case {
        RawTransform transform;
        unsigned long width, height;
        unsigned int bitsPerPixel;
        unsigned long returned;  // the size in 32-bit arithmetic, short of the true size
    };
    std::vector<Case> cases = {
        {CImageTransform::HorizontalFlip, 65536, 65536, 8, 0},        // 2^32 bytes
        {CImageTransform::Rotate90, 65536, 32768, 24, 0x80000000ul},  // 3 * 2^31 bytes
        {CImageTransform::Rotate180, 0xFFFFFFFFul, 2, 1, 0},          // width + 7 wraps
        {CImageTransform::Rotate270, 8, 0xFFFFFFFFul, 1, 0},          // height + 7 wraps
    };
    if (sizeof(unsigned long) > 4)  // a width beyond 32 bits
        cases.push_back({CImageTransform::VerticalFlip, static_cast<unsigned long>(0x100000003ull), 1, 8, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Bytes source(16, 1), destination(16, 0xAB);
        EXPECT_EQ(c.transform(c.width, c.height, c.bitsPerPixel, source.data(), nullptr), c.returned);
        EXPECT_EQ(c.transform(c.width, c.height, c.bitsPerPixel, source.data(), destination.data()), c.returned);
        EXPECT_EQ(destination, Bytes(16, 0xAB));
    }
}

TEST(CImageTransform, HasNoStateAndAVirtualDestructor) {
    static_assert(std::is_polymorphic_v<CImageTransform> && std::has_virtual_destructor_v<CImageTransform>);
    static_assert(sizeof(CImageTransform) == sizeof(void*), "no data beside the virtual table pointer");
    CImageTransform first;
    CImageTransform second(first);
    EXPECT_EQ(&(second = first), &second);
    CImageTransform* heap = new CImageTransform;
    delete heap;
}

namespace {

// Random sizes that reach every path: 0, 1, odd widths, widths that are no
// multiple of 8, sizes past the SIMD blocks (16 pixels, 128 at 1 bit) and
// the vector mirrors, and a few past the cache tiles (bands of 128 and 256
// lines, strips of 32 and 64 columns).
std::uint32_t RandomSide(std::mt19937& random, std::uint32_t bitsPerPixel) {
    const std::uint32_t scale = bitsPerPixel == 1 ? 3 : 1;
    switch (random() % 8) {
        case 0: return random() % 3;
        case 1:
        case 2:
        case 3: return 1 + random() % 40;
        case 7: return 150 * scale + random() % 450;
        default: return 1 + random() % (150 * scale);
    }
}

}  // namespace

TEST(TransformKernels, EveryFamilyMatchesThePerPixelReference) {
    std::mt19937 random(20240605);
    // Random sizes, then tall and wide images past the bands of up to 1024 lines.
    const std::pair<std::uint32_t, std::uint32_t> fixedSizes[] = {{40, 1100}, {67, 1300}, {1100, 45}};
    const int randomCases = 250;
    for (int i = 0; i < randomCases + 3; ++i)
        for (std::uint32_t depth : kRawDepths)
            for (const NamedTransform& t : kNamedTransforms) {
                const bool fixed = i >= randomCases;
                const std::uint32_t width = fixed ? fixedSizes[i - randomCases].first : RandomSide(random, depth);
                const std::uint32_t height = fixed ? fixedSizes[i - randomCases].second : RandomSide(random, depth);
                // Exact-size buffers, so that any access beyond them is caught
                // under AddressSanitizer; random source fill bits and prefill.
                const Bytes source = RandomBytes(RawRowBytes(width, depth) * height, random);
                const Bytes prefill = RandomBytes(RawSize(t.mapping, width, height, depth), random);
                Bytes expected = prefill;
                ReferenceTransform(t.mapping, width, height, depth, source.data(), expected.data());
                for (platform::InstructionSet family : kEveryFamily) {
                    FamilyLimit limit(family);
                    SCOPED_TRACE(Trace(t.name, width, height, depth) + " " + FamilyName(family) + " case " +
                                 std::to_string(i));
                    Bytes actual = prefill;
                    if (depth == 1)
                        imageops::MoveBits(t.mapping, width, height, source.data(), actual.data());
                    else
                        imageops::MoveBytes(t.mapping, width, height, depth / 8, source.data(), actual.data());
                    ASSERT_EQ(actual, expected);
                }
            }
}

TEST(CImageTransform, RoundTripsGiveTheSourceBack) {
    std::mt19937 random(99);
    for (int i = 0; i < 200; ++i)
        for (std::uint32_t depth : kRawDepths) {
            const std::uint32_t width = RandomSide(random, depth), height = RandomSide(random, depth);
            SCOPED_TRACE(Trace("round trip", width, height, depth));
            Bytes source = RandomBytes(RawRowBytes(width, depth) * height, random);
            if (depth == 1 && width % 8 != 0)  // zero fill bits, as a zero-filled destination gets them
                for (std::uint32_t y = 0; y < height; ++y)
                    source[(y + 1) * RawRowBytes(width, 1) - 1] &= static_cast<std::uint8_t>(0xFF00u >> (width % 8));
            // Rotate90 then Rotate270 (called with the output's sizes).
            EXPECT_EQ(Apply(CImageTransform::Rotate270, height, width, depth,
                            Apply(CImageTransform::Rotate90, width, height, depth, source)),
                      source);
            // Four quarter turns.
            Bytes turned = source;
            for (int k = 0; k < 4; ++k)
                turned = Apply(CImageTransform::Rotate90, k % 2 == 0 ? width : height, k % 2 == 0 ? height : width,
                               depth, turned);
            EXPECT_EQ(turned, source);
            // VerticalFlip then HorizontalFlip is Rotate180.
            EXPECT_EQ(Apply(CImageTransform::HorizontalFlip, width, height, depth,
                            Apply(CImageTransform::VerticalFlip, width, height, depth, source)),
                      Apply(CImageTransform::Rotate180, width, height, depth, source));
        }
}
