// Show-through removal: synthetic pairs with a known mirror, shift and
// opacity, and the labelled set's duplex sheets.
#include "fixtures/labelled_set.h"
#include "host/prepare/prepare_page.h"
#include "host/prepare/show_through.h"
#include "tests/host/status_testing.h"

#include "prepare_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace blankpage::prepare;

namespace {

// Describes the record's pixels with signed sizes for the gray functions. The view relies on the
// record's buffer, so the record has to outlive it.
GrayImage View(const BitmapData& gray) {
    return GrayImage{gray.pixels, static_cast<std::int32_t>(gray.width), static_cast<std::int32_t>(gray.height),
                     static_cast<std::int32_t>(gray.stride), static_cast<std::int32_t>(gray.resolution)};
}

// A front of text-like blocks on paper 250.
TestPage Front(std::uint32_t seed) {
    // Up to 30 lines of 8 words, with about a quarter of the words left out and the rest varied in
    // position and width. The irregular pattern matters: in a regular grid, a shift by one word or
    // line would fit almost as well as the true one. The fixed seed makes the generator give the
    // same sequence on each run.
    TestPage front(100, 140, 150, 250);
    std::mt19937 random(seed);
    for (int line = 0; line < 30; ++line)
        for (int word = 0; word < 8; ++word)
            if (random() % 4 != 0) front.Box(10 + 10 * word + random() % 3, 15 + 3.5 * line, 6 + random() % 3, 2, 20);
    return front;
}

// The back: paper 244 darkened by opacity times the front's darkness, the
// front mirrored (left-right or top-bottom) and shifted by (dx, dy) pixels.
TestPage Back(const TestPage& front, double opacity, bool leftRight, int dx, int dy) {
    TestPage back(100, 140, 150, 244);
    BitmapData& b = back.Record();
    const BitmapData& f = front.Record();
    for (std::int32_t y = 0; y < static_cast<std::int32_t>(b.height); ++y)
        for (std::int32_t x = 0; x < static_cast<std::int32_t>(b.width); ++x) {
            // Undoes the shift first, then the lines below mirror the result, so dx and dy are
            // measured on the back as it is seen. Where the shifted front does not reach, the back
            // keeps its plain paper.
            const std::int32_t mx = x - dx, my = y - dy;
            if (mx < 0 || my < 0 || mx >= static_cast<std::int32_t>(f.width) ||
                my >= static_cast<std::int32_t>(f.height))
                continue;
            const std::int32_t fx = leftRight ? static_cast<std::int32_t>(f.width) - 1 - mx : mx;
            const std::int32_t fy = leftRight ? my : static_cast<std::int32_t>(f.height) - 1 - my;
            // Front paper at 250 gives 0 and leaves the back at 244. Ink at 20 gives 230, so with
            // an opacity of 0.12 the back becomes 244 - 27.6, rounded to 216.
            const int darkness = 250 - f.pixels[static_cast<std::size_t>(fy) * f.stride + fx];
            b.pixels[static_cast<std::size_t>(y) * b.stride + x] =
                static_cast<std::uint8_t>(std::lround(244 - opacity * darkness));
        }
    return back;
}

TEST(ShowThroughTest, TheMirroredFrontIsFoundAndSubtracted) {
    // The cases cover both ways of mirroring, no shift, and shifts in either direction. The
    // faintest, at 0.06, darkens the paper by only about 14 levels.
    const struct {
        double opacity;
        bool leftRight;
        int dx, dy;
    } cases[] = {{0.12, true, 4, -3}, {0.06, true, 0, 0}, {0.15, false, -7, 5}, {0.09, true, 20, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.opacity << " shift " << c.dx << "," << c.dy);
        const TestPage front = Front(7);
        const TestPage back = Back(front, c.opacity, c.leftRight, c.dx, c.dy);
        // The output is packed, with width bytes to a row, and the caller has to provide it in
        // full size.
        std::vector<std::uint8_t> out(std::size_t{back.Record().width} * back.Record().height);
        ShowThroughResult result;
        std::string error;
        ASSERT_TRUE(
            IsOk(SubtractShowThroughGray(View(back.Record()), View(front.Record()), out.data(), &result), &error))
            << error;
        EXPECT_TRUE(result.found);
        EXPECT_EQ(result.mirroredLeftRight, c.leftRight);
        EXPECT_EQ(result.shiftX, c.dx);
        EXPECT_EQ(result.shiftY, c.dy);
        // Back draws the front sharply, so any blur found would be wrong.
        EXPECT_EQ(result.blurRadius, 0);
        EXPECT_NEAR(result.opacity, c.opacity, 0.01);
        // The largest distance from the paper in either direction, so marks that were made too
        // light count as well as marks left behind. Two levels are allowed for the rounding of
        // levels and opacity.
        int worst = 0;
        for (std::uint8_t level : out) worst = std::max(worst, std::abs(level - 244));
        EXPECT_LE(worst, 2) << "the back is paper again";
        EXPECT_GT(result.pixelsChanged, 1000u);
    }
}

TEST(ShowThroughTest, TheBacksOwnWritingStays) {
    const TestPage front = Front(8);
    TestPage back = Back(front, 0.12, true, 2, 2);
    // Drawn after the show-through, so the writing is at 30 throughout, whatever lies beneath it.
    back.Box(30, 60, 40, 3, 30);  // writing on the back itself
    std::vector<std::uint8_t> out(std::size_t{back.Record().width} * back.Record().height);
    ShowThroughResult result;
    std::string error;
    ASSERT_TRUE(IsOk(SubtractShowThroughGray(View(back.Record()), View(front.Record()), out.data(), &result), &error));
    ASSERT_TRUE(result.found);
    // The area checked lies a little inside the box, which keeps pixels on its rim out of the
    // test. Removing show-through can lighten the writing by about 28 levels at this opacity, to
    // roughly 58, so the limit of 70 leaves some room.
    const std::int32_t x0 = back.Px(31), x1 = back.Px(69), y0 = back.Px(60.5), y1 = back.Px(62.5);
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x)
            ASSERT_LT(out[static_cast<std::size_t>(y) * back.Record().width + x], 70);
}

TEST(ShowThroughTest, AFrontWithoutInkExplainsNothing) {
    // The back does carry show-through, but from another front than the blank one passed in.
    // Nothing on that front can account for the marks, so nothing may be subtracted.
    const TestPage blankFront(100, 140, 150, 250);
    const TestPage back = Back(Front(9), 0.12, true, 0, 0);
    std::vector<std::uint8_t> out(std::size_t{back.Record().width} * back.Record().height);
    ShowThroughResult result;
    std::string error;
    ASSERT_TRUE(
        IsOk(SubtractShowThroughGray(View(back.Record()), View(blankFront.Record()), out.data(), &result), &error));
    EXPECT_FALSE(result.found);
    // The output must be filled even when nothing is found, so a caller can use it without looking
    // at the result first.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), back.Record().pixels)) << "the back is left as it was";
}

// The labelled set's duplex backs, through PreparePage with their fronts.
TEST(ShowThroughTest, TheLabelledSetsBacksLoseTheirShowThrough) {
    int backs = 0;
    for (const LabelledSheet& sheet : LabelledSet()) {
        if (sheet.scene != Scene::ShowThroughBack || sheet.capture != Capture::Gray) continue;
        SCOPED_TRACE(sheet.name);
        ++backs;
        std::string error;
        const RecordPtr back = MakeSheet(sheet, &error);
        // The sheet's front field is the index of its other side within the same set.
        const RecordPtr front = MakeSheet(LabelledSet()[static_cast<std::size_t>(sheet.front)], &error);
        ASSERT_TRUE(back && front) << error;
        PrepareSteps through;
        through.showThrough = true;
        PrepareReport report;
        const RecordPtr cleaned = PreparePage(*back, through, &report, front.get());
        ASSERT_TRUE(cleaned) << report.status.message();
        EXPECT_TRUE(report.showThrough.found);
        EXPECT_TRUE(report.showThrough.mirroredLeftRight);
        EXPECT_GE(report.showThrough.opacity, 0.04);
        EXPECT_LE(report.showThrough.opacity, 0.17);
        // Marks 12 or more levels below the paper: the show-through's, before; hardly any after.
        std::uint32_t histogram[256] = {};
        for (std::size_t i = 0; i < std::size_t{back->width} * back->height; ++i) ++histogram[back->pixels[i]];
        // The most frequent level is taken as the paper, since paper covers more of the sheet than
        // any single level of ink.
        const int paper = static_cast<int>(std::max_element(histogram, histogram + 256) - histogram);
        const auto below = static_cast<std::uint8_t>(paper - 12);
        // More than nine tenths of the dark pixels have to go: with 5000 before, fewer than 500
        // may remain. The product avoids an integer division that would round.
        EXPECT_LT(PixelsBelow(*cleaned, below) * 10, PixelsBelow(*back, below)) << "paper " << paper;
    }
    // If the filter above matched no sheet, the loop would pass without checking anything; the
    // fixed count rules that out.
    EXPECT_EQ(backs, 3);
}

}  // namespace
