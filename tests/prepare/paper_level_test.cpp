// The paper estimate: level, spread, one paper or not, uniform or not.
#include "host/prepare/paper_level.h"

#include "prepare_pages.h"

#include <gtest/gtest.h>

using namespace blankpage::prepare;

namespace {

GrayImage View(const BitmapData& gray) {
    return GrayImage{gray.pixels, static_cast<std::int32_t>(gray.width), static_cast<std::int32_t>(gray.height),
                     static_cast<std::int32_t>(gray.stride), static_cast<std::int32_t>(gray.resolution)};
}

TEST(PaperLevel, PapersOfEveryLevelAreFoundWithTheirSpread) {
    for (int level : {85, 120, 150, 200, 238, 250}) {
        SCOPED_TRACE(level);
        TestPage page(100, 140, 100, static_cast<std::uint8_t>(level));
        page.Noise(static_cast<std::uint32_t>(level), 4);
        page.Box(20, 30, 60, 3, 20);  // a line of ink does not move the paper
        const PaperEstimate paper = EstimatePaper(View(page.Record()));
        EXPECT_TRUE(paper.found);
        EXPECT_TRUE(paper.uniform);
        EXPECT_NEAR(paper.level, level, 2);
        EXPECT_GE(paper.spread, 1);
        EXPECT_LE(paper.spread, 4);
        EXPECT_EQ(paper.darkBelow, paper.level - 16) << "a narrow paper is clearly darker 16 levels below";
    }
}

TEST(PaperLevel, WideSpreadsMoveTheDarkThresholdDown) {
    TestPage page(100, 140, 100, 200);
    page.Noise(3, 12);
    const PaperEstimate paper = EstimatePaper(View(page.Record()));
    ASSERT_TRUE(paper.found);
    EXPECT_GE(paper.spread, 5);
    EXPECT_EQ(paper.darkBelow, paper.level - std::max(16, 3 * int{paper.spread}));
}

TEST(PaperLevel, PagesWithoutOnePaperAreNotPaper) {
    // A gradient: half the page spans far more than 20 levels.
    TestPage gradient(100, 140, 100, 255);
    BitmapData& g = gradient.Record();
    for (std::uint32_t y = 0; y < g.height; ++y)
        for (std::uint32_t x = 0; x < g.width; ++x)
            g.pixels[y * g.stride + x] = static_cast<std::uint8_t>(60 + 190 * x / g.width);
    EXPECT_FALSE(EstimatePaper(View(g)).found);
    // A dark page: the most frequent level is below any paper.
    TestPage dark(100, 140, 100, 40);
    EXPECT_FALSE(EstimatePaper(View(dark.Record())).found);
    // No pixels.
    EXPECT_FALSE(EstimatePaper(GrayImage{}).found);
}

TEST(PaperLevel, TwoPapersOrLightMarksAreNotUniform) {
    TestPage halves(100, 140, 100, 140);
    halves.Box(0, 0, 100, 60, 240);  // three sevenths lighter paper
    const PaperEstimate two = EstimatePaper(View(halves.Record()));
    EXPECT_TRUE(two.found);
    EXPECT_EQ(two.level, 140);
    EXPECT_FALSE(two.uniform);

    TestPage inverse(100, 140, 100, 120);
    inverse.Box(20, 30, 60, 6, 250);  // white writing on dark paper
    const PaperEstimate light = EstimatePaper(View(inverse.Record()));
    EXPECT_TRUE(light.found);
    EXPECT_FALSE(light.uniform) << "raising the paper would wipe out light writing";
}

}  // namespace
