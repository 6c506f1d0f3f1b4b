// The raster arithmetic: checked products at their limits, row bytes at every
// depth up to the widest widths, and the pixel positions of 1-bit rows.
#include "bitmap/raster_arithmetic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

// Every case runs with its factors in both orders, so a range check applied to just one of them
// would fail here.
TEST(RasterArithmetic, MultiplyWithin32RefusesWhateverDoesNotFit) {
    struct Case {
        std::uint64_t a, b;
        bool fits;
        std::uint32_t product;
    };
    const Case cases[] = {
        {0, 0, true, 0},
        {0, 0xFFFFFFFFu, true, 0},
        {65535, 65537, true, 0xFFFFFFFFu},  // the largest product
        {65536, 65536, false, 0},           // one more than it
        {0x100000000u, 0, false, 0},        // a factor past 32 bits, even times 0
        {1, 0x100000000u, false, 0},
        {3, 0x55555555u, true, 0xFFFFFFFFu},
        {3, 0x55555556u, false, 0},
        {std::numeric_limits<std::uint64_t>::max(), 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " * " + std::to_string(c.b));
        // No case multiplies to 12345, so a write made on refusal can't pass unnoticed.
        std::uint32_t product = 12345;
        EXPECT_EQ(MultiplyWithin32(c.a, c.b, &product), c.fits);
        EXPECT_EQ(product, c.fits ? c.product : 12345u);  // untouched on refusal
        EXPECT_EQ(MultiplyWithin32(c.b, c.a, &product), c.fits);
    }
    EXPECT_TRUE(FitsIn32(0xFFFFFFFFu));
    EXPECT_FALSE(FitsIn32(0x100000000u));
}

TEST(RasterArithmetic, MultiplySizeRefusesProductsPastSizeT) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max();
    std::size_t product = 7;
    EXPECT_TRUE(MultiplySize(kMax, 1, &product));
    EXPECT_EQ(product, static_cast<std::size_t>(kMax));
    // Zero times the largest 64-bit factor is accepted here, whereas MultiplyWithin32 refuses a
    // factor past its range even when the other is 0.
    EXPECT_TRUE(MultiplySize(0, std::numeric_limits<std::uint64_t>::max(), &product));
    EXPECT_EQ(product, 0u);
    // The success above left 0; presetting 7 again lets the last check prove that neither refusal
    // wrote.
    product = 7;
    // Half the range plus one, doubled, is exactly kMax + 1, the smallest product that doesn't
    // fit.
    EXPECT_FALSE(MultiplySize(kMax / 2 + 1, 2, &product));
    // The product is 2^64, which wraps to 0 in 64 bits, so testing the wrapped result against the
    // limit would accept it.
    EXPECT_FALSE(MultiplySize(std::uint64_t{1} << 32, std::uint64_t{1} << 32, &product));
    EXPECT_EQ(product, 7u);
    EXPECT_TRUE(MultiplySize(3000, 4000, &product));
    EXPECT_EQ(product, 12000000u);
}

// Rounding up must happen in 64 bits: at 1 bit and width 0xFFFFFFFF, adding 7 in 32 bits would
// wrap to 6 and give 0 bytes instead of 0x20000000.
TEST(RasterArithmetic, PackedRowBytesRoundsUpToWholeBytesAtEveryDepth) {
    struct Case {
        std::uint32_t bitsPerPixel;
        std::uint64_t width;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {1, 0, 0},
        {1, 1, 1},
        {1, 8, 1},
        {1, 9, 2},
        {1, 0xFFFFFFFFu, 0x20000000u},  // no wrap at the widest 32-bit width
        {8, 5, 5},
        {24, 5, 15},
        {32, 5, 20},
        {24, 0xFFFFFFFFu, 3 * std::uint64_t{0xFFFFFFFFu}},
        {32, 0xFFFFFFFFu, 4 * std::uint64_t{0xFFFFFFFFu}},
        {1, std::uint64_t{1} << 34, std::uint64_t{1} << 31},  // widths past 32 bits too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitsPerPixel) + " bits, width " + std::to_string(c.width));
        EXPECT_EQ(PackedRowBytes(c.bitsPerPixel, c.width), c.bytes);
    }
}

TEST(RasterArithmetic, BitMaskAndBitOfPlaceTheFirstPixelInTheTopBit) {
    const std::uint8_t row[] = {0x80, 0x01, 0xA5};
    EXPECT_EQ(BitMask(0), 0x80);
    EXPECT_EQ(BitMask(7), 0x01);
    EXPECT_EQ(BitMask(8), 0x80);
    // Pixel 13 is bit 5 of its byte, counted from the top: 0x80 >> 5 = 0x04.
    EXPECT_EQ(BitMask(13), 0x04);
    const std::uint32_t expected[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1};
    for (std::uint32_t x = 0; x < 24; ++x) {
        EXPECT_EQ(BitOf(row, x), expected[x]) << "pixel " << x;
        // BitMask takes the whole pixel index but picks no byte; paired with row[x / 8] it must
        // agree with BitOf.
        EXPECT_EQ((row[x / 8] & BitMask(x)) != 0, expected[x] == 1) << "pixel " << x;
    }
}
