// The detector's narrow-tile path against the plain per-pixel walk, in every
// instruction-set family: tiles of one level, spans on both sides of the
// narrow limit (30 levels), ties, specks at a tile's first and last columns
// and rows, row ends counted one by one or by a vector ending at the row's
// end, padding that must not be read, 1-row tiles, tiles whose lane counters
// must be flushed, and rows too long for them.
#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "Enhancements/kto_BlankPage/narrow_tile_kernels.h"
#include "support/kernel_families.h"
#include "support/reference_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TileRecorder : TileObserver {
    std::vector<TileVerdict> tiles;
    void OnTile(const TileVerdict& tile) override { tiles.push_back(tile); }
};

// One pixel set after the pattern; negative x and y count from the far edge
// (-1: the last column or row).
struct Speck {
    int x, y, level;
};

struct Case {
    const char* name;
    std::int32_t width, height, padding, resolution;
    int lowest, highest;  // the pattern cycles through lowest..highest
    std::vector<Speck> specks;
    bool blank;  // the verdict, so that each case shows what it covers
};

// The page of a case: the levels lowest..highest laid out so that neighbours
// differ and every row starts elsewhere in the cycle; padding bytes are 0, so
// a read of them would widen the tile's span or darken it.
std::vector<std::uint8_t> PageBytes(const Case& c) {
    const std::int32_t stride = c.width + c.padding;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * c.height, 0);
    const int levels = c.highest - c.lowest + 1;
    for (std::int32_t y = 0; y < c.height; ++y)
        for (std::int32_t x = 0; x < c.width; ++x)
            bytes[static_cast<std::size_t>(y) * stride + x] =
                static_cast<std::uint8_t>(c.lowest + (x * 7 + y * 3) % levels);
    for (const Speck& s : c.specks) {
        const int x = s.x < 0 ? c.width + s.x : s.x;
        const int y = s.y < 0 ? c.height + s.y : s.y;
        bytes[static_cast<std::size_t>(y) * stride + x] = static_cast<std::uint8_t>(s.level);
    }
    return bytes;
}

std::vector<Speck> Column(int x, int height, int level) {
    std::vector<Speck> specks;
    for (int y = 0; y < height; ++y) specks.push_back({x, y, level});
    return specks;
}

void ExpectSameTiles(const std::vector<TileVerdict>& actual, const std::vector<TileVerdict>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("tile " + std::to_string(i));
        const TileVerdict& a = actual[i];
        const TileVerdict& e = expected[i];
        EXPECT_EQ(a.x, e.x);
        EXPECT_EQ(a.y, e.y);
        EXPECT_EQ(a.width, e.width);
        EXPECT_EQ(a.height, e.height);
        EXPECT_EQ(a.mode, e.mode);
        EXPECT_EQ(a.threshold, e.threshold);
        EXPECT_EQ(a.dark, e.dark);
        EXPECT_EQ(a.bright, e.bright);
        EXPECT_EQ(a.blank, e.blank);
    }
}

}  // namespace

TEST(NarrowTiles, AgreeWithThePlainWalkInEveryFamily) {
    // Pages under 75 pixels a side at 300 dpi are one tile, the whole page.
    const Case cases[] = {
        {"one level 255", 68, 71, 0, 300, 255, 255, {}, true},
        {"one level 160", 40, 20, 3, 300, 160, 160, {}, true},
        {"one level 159", 40, 20, 3, 300, 159, 159, {}, false},
        {"noisy paper 240-255", 68, 71, 0, 300, 240, 255, {}, true},
        {"span 30 at the top of the range", 68, 71, 5, 300, 225, 255, {}, true},
        {"span 30, mode at the darkest level", 64, 64, 0, 300, 200, 230, Column(10, 64, 200), true},
        {"span 31, mode at the brightest level", 64, 64, 0, 300, 200, 231, Column(3, 64, 231), true},
        // Columns of 231 (17) and of 200 (16): the mode is 231, the search
        // starts at 201 and stops there, 200 is dark.
        {"span 31, the search stops at the darkest level", 50, 50, 0, 300, 200, 231,
         [] {
             std::vector<Speck> specks;
             for (int x = 0; x < 49; ++x) {
                 if (x % 3 == 2) continue;
                 auto column = Column(x, 50, x % 3 == 0 ? 231 : 200);
                 specks.insert(specks.end(), column.begin(), column.end());
             }
             return specks;
         }(),
         false},
        {"tie of two levels", 32, 2, 0, 300, 250, 251, {}, true},
        // Every lane counts the same level on every row: its counters fill fastest.
        {"one level and a darker speck", 64, 74, 0, 300, 250, 250, {{5, 5, 249}}, true},
        {"one level and a darker speck, 1 vector a row", 32, 74, 0, 300, 250, 250, {{5, 5, 249}}, true},
        {"levels 0-30: dark tile", 33, 33, 0, 300, 0, 30, {}, false},
        {"speck at the first pixel", 68, 71, 0, 300, 240, 255, {{0, 0, 5}}, true},
        {"speck at the last pixel", 68, 71, 0, 300, 240, 255, {{-1, -1, 5}}, true},
        {"dark last column", 68, 71, 0, 300, 240, 255, Column(-1, 71, 5), true},
        {"light speck in the row end", 41, 30, 2, 300, 180, 200, {{-3, 7, 250}}, true},
        {"16 wide", 16, 16, 1, 300, 230, 245, {}, true},
        {"17 wide, speck in the row end", 17, 16, 1, 300, 230, 245, {{-1, 5, 200}}, true},
        {"24 wide", 24, 9, 0, 300, 230, 245, {{-8, 0, 210}}, true},
        {"31 wide", 31, 9, 7, 300, 230, 245, {{-9, -1, 210}}, true},
        {"33 wide", 33, 74, 0, 300, 230, 245, {{-1, 40, 210}}, true},
        {"41 wide", 41, 74, 1, 300, 230, 245, {{-9, 40, 210}}, true},
        {"73 wide", 73, 3, 9, 300, 230, 245, {{-1, 1, 215}}, true},
        {"1 row", 74, 1, 0, 300, 200, 210, {}, true},
        {"1 row, speck at its end", 74, 1, 0, 300, 200, 210, {{-1, 0, 0}}, true},
        {"15 wide: the histogram", 15, 15, 1, 300, 240, 255, {}, true},
        // 1199 x 1199 at 1200 dpi: tiles of 299 x 299 (cut to 3 at the far
        // edges), whose lane counters are flushed many times.
        {"large tiles, one level", 1199, 1199, 0, 1200, 251, 251, {{0, 0, 250}, {-1, -1, 250}}, true},
        {"large tiles, noise", 1199, 1199, 3, 1200, 235, 255, {}, true},
        // Rows of 8200 pixels in one tile: more vectors than a lane counter holds.
        {"rows of 255 vectors of 32", 8160, 3, 0, 100000, 251, 251, {{0, 0, 250}}, true},
        {"rows too long for the lane counters", 8200, 3, 0, 100000, 251, 251, {{0, 0, 250}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = PageBytes(c);
        const GrayPage page{bytes.data(), c.width, c.height, c.width + c.padding, c.resolution};
        bool expectedBlank = false;
        const std::vector<TileVerdict> expected = ReferenceScan(page, &expectedBlank);
        EXPECT_EQ(expectedBlank, c.blank);
        for (platform::InstructionSet family : kEveryFamily) {
            FamilyLimit limit(family);
            SCOPED_TRACE(FamilyName(family));
            TileRecorder recorder;
            EXPECT_EQ(AnalyzePage(page, &recorder), expectedBlank);
            ExpectSameTiles(recorder.tiles, expected);
        }
    }
}

#if KTO_SIMD_X86
// The kernels alone: the mode of a tile cut out of a wider page, padding
// bytes of a level outside the tile's span, for every width from the
// kernel's narrowest to beyond three vectors, and the refusal of a span of 31.
TEST(NarrowTileKernels, ModeOfEveryWidthIgnoresTheBytesBesideTheTile) {
    const bool avx2 = platform::DetectedInstructionSet() >= platform::InstructionSet::Avx2;
    for (std::size_t width = 16; width <= 100; ++width) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::size_t stride = width + 40, height = 5;
        std::vector<std::uint8_t> bytes(stride * height, 0);
        std::uint32_t counts[256] = {};
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                // Levels 220..230 along the diagonals, the first row's last pixel 227.
                const std::uint8_t level =
                    static_cast<std::uint8_t>(x == width - 1 && y == 0 ? 227 : 220 + (x + y) % 11);
                bytes[20 + y * stride + x] = level;
                ++counts[level];
            }
        int expectedMode = 0;
        for (int level = 255; level >= 0; --level)
            if (counts[level] > counts[expectedMode]) expectedMode = level;
        const NarrowTileRows rows{bytes.data() + 20, static_cast<std::ptrdiff_t>(stride), width, height, nullptr, 0};
        std::uint8_t mode = 0;
        ASSERT_TRUE(NarrowTileModeSse2(rows, &mode));
        EXPECT_EQ(mode, expectedMode);
        if (avx2 && width >= 32) {
            mode = 0;
            ASSERT_TRUE(NarrowTileModeAvx2(rows, &mode));
            EXPECT_EQ(mode, expectedMode);
        }
        bytes[20 + (height - 1) * stride + width - 1] = 251;  // 220..251: 31 levels apart
        mode = 7;
        EXPECT_FALSE(NarrowTileModeSse2(rows, &mode));
        if (avx2 && width >= 32) {
            EXPECT_FALSE(NarrowTileModeAvx2(rows, &mode));
        }
        EXPECT_EQ(mode, 7);
    }
}
#endif
