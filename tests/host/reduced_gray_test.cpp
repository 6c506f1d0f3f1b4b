// ReduceGray, the copy of a page its pictures are drawn from: every pixel
// byte for byte the floor of its box's mean, worked out here pixel by pixel,
// on the halving path (with and without vector steps), the path of column
// sums with even and uneven boxes, and boxes large enough to divide.
#include "host/render/reduced_gray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace blankpage;
using namespace blankpage::render;

namespace {

enum class Fill { Noise, White, WhiteButOne };

// Gray rows of width bytes, stride apart (the padding holds 7s, which no
// box may read): from a seeded generator, every pixel 255, or every pixel
// 255 but the first 254 (a box's mean a hair under 255: where a quotient
// by multiplication errs first).
std::vector<std::uint8_t> Rows(std::uint32_t width, std::uint32_t height, std::size_t stride, std::uint32_t seed,
                               Fill fill) {
    std::vector<std::uint8_t> rows(stride * height, 7);
    std::uint32_t state = seed;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            rows[y * stride + x] = fill == Fill::Noise ? static_cast<std::uint8_t>(state >> 24) : 255;
        }
    if (fill == Fill::WhiteButOne) rows[0] = 254;
    return rows;
}

// The box of target position i over source positions, as the pictures
// have always taken it.
void Box(std::uint32_t i, std::uint32_t source, std::uint32_t target, std::uint64_t* first, std::uint64_t* last) {
    *first = std::uint64_t{i} * source / target;
    const std::uint64_t next = (std::uint64_t{i} + 1) * source / target;
    *last = next > *first ? next - 1 : *first;
}

}  // namespace

TEST(ReducedGray, EveryPixelIsItsBoxsMeanRoundedDown) {
    struct Case {
        const char* name;
        std::uint32_t width, height, targetWidth, targetHeight;
        std::size_t padding;
        Fill fill;
    } cases[] = {
        {"halved, a row of 37 after 32 in vector steps", 74, 10, 37, 5, 3, Fill::Noise},
        {"halved, under one vector step", 10, 4, 5, 2, 0, Fill::Noise},
        {"halved, white: the largest sums", 96, 6, 48, 3, 0, Fill::White},
        {"odd sides, not halved", 75, 11, 37, 5, 1, Fill::Noise},
        {"a third", 90, 30, 30, 10, 0, Fill::Noise},
        {"a thumbnail's uneven boxes", 250, 354, 23, 32, 5, Fill::Noise},
        {"the same size", 13, 9, 13, 9, 2, Fill::Noise},
        {"enlarging is clamped to the source", 6, 5, 9, 8, 0, Fill::Noise},
        {"one pixel of 20000: divided", 200, 100, 1, 1, 0, Fill::WhiteButOne},
        {"boxes of 64 x 64, 4096 pixels: the last multiplied", 128, 64, 2, 1, 0, Fill::WhiteButOne},
        {"boxes of 65 x 65: divided", 130, 65, 2, 1, 0, Fill::WhiteButOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t stride = c.width + c.padding;
        const std::vector<std::uint8_t> rows = Rows(c.width, c.height, stride, c.width * 31 + c.height, c.fill);
        const ReducedGray reduced =
            ReduceGray(GrayView{rows.data(), c.width, c.height, stride}, c.targetWidth, c.targetHeight);
        const std::uint32_t width = std::min(c.targetWidth, c.width), height = std::min(c.targetHeight, c.height);
        ASSERT_EQ(reduced.width, width);
        ASSERT_EQ(reduced.height, height);
        ASSERT_EQ(reduced.pixels.size(), std::size_t{width} * height);
        std::size_t wrong = 0;
        for (std::uint32_t py = 0; py < height; ++py)
            for (std::uint32_t px = 0; px < width; ++px) {
                std::uint64_t x0, x1, y0, y1, sum = 0;
                Box(px, c.width, width, &x0, &x1);
                Box(py, c.height, height, &y0, &y1);
                for (std::uint64_t y = y0; y <= y1; ++y)
                    for (std::uint64_t x = x0; x <= x1; ++x) sum += rows[y * stride + x];
                const auto mean = static_cast<std::uint8_t>(sum / ((x1 - x0 + 1) * (y1 - y0 + 1)));
                if (reduced.pixels[std::size_t{py} * width + px] != mean && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << px << "," << py << ": " << int(reduced.pixels[py * width + px])
                                  << ", the box's mean is " << int(mean);
            }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_TRUE(ReduceGray(GrayView{}, 4, 4).pixels.empty());
}
