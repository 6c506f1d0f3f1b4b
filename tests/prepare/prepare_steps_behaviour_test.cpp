// Each painting step on small pages with a known hole, border, margin mark
// and paper level: what it paints, what it leaves, what it reports.
#include "host/prepare/prepare_page.h"

#include "prepare_pages.h"

#include <gtest/gtest.h>

using namespace blankpage::prepare;

namespace {

// Starts from a step set with everything off, so whatever the report shows as changed comes from
// the one step under test.
PrepareSteps Only(PrepareStep step) {
    PrepareSteps steps;
    steps.Set(step, true);
    return steps;
}

// The casts come before the multiplication so that the offset is computed in size_t. Both
// coordinates must be inside the page, since nothing is checked here.
std::uint8_t CopyAt(const BitmapData& copy, std::int32_t x, std::int32_t y) {
    return copy.pixels[static_cast<std::size_t>(y) * copy.stride + static_cast<std::size_t>(x)];
}

TEST(PrepareHoles, RoundHolesNearAnEdgeArePaintedWithThePaper) {
    // The cases span diameters from 4 to 10 mm, resolutions from 72 to 600 dpi, and holes near
    // each of the four sides, up to 24 mm in from the left. A 4 mm hole is only about 11 pixels
    // wide at 72 dpi, while 10 mm at 600 dpi is about 236. The lid is the level seen through the
    // hole; 120 is the lightest one tried.
    const struct {
        double diameter, x, y;
        std::uint32_t dpi;
        std::uint8_t lid;
    } cases[] = {
        {4.2, 12, 60, 150, 30},  {6.0, 12, 60, 150, 30},  {9.8, 12, 60, 150, 120}, {6.0, 12, 60, 300, 20},
        {6.0, 60, 10, 200, 40},  {6.0, 108, 70, 150, 40}, {5.5, 60, 130, 300, 60}, {8.0, 22, 40, 200, 10},
        {6.0, 12, 60, 100, 30},  {6.0, 12, 60, 72, 30},   {4.5, 20, 100, 600, 30}, {4.0, 12, 60, 72, 30},
        {10.0, 14, 60, 600, 30}, {4.0, 24, 80, 300, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.diameter << " mm at (" << c.x << ", " << c.y << ") " << c.dpi << " dpi");
        TestPage page(120, 150, c.dpi, 242);
        // Disc returns how many pixels it painted, which is the exact number the step has to
        // report further down.
        const std::uint64_t hole = page.Disc(c.x, c.y, c.diameter, c.lid);
        PrepareReport report;
        const RecordPtr copy = PreparePage(page.Record(), Only(PrepareStep::Holes), &report);
        ASSERT_TRUE(copy) << report.status.message();
        EXPECT_EQ(copy->format, kFormatGray);
        // No noise is added to this page, so any pixel below 242 would be a remainder of the hole.
        EXPECT_EQ(PixelsBelow(*copy, 242), 0u) << "the hole is gone";
        EXPECT_TRUE(report.Of(PrepareStep::Holes).changed);
        // Together with the check that nothing dark is left, the equal count shows that the step
        // painted the hole's pixels and no paper around them.
        EXPECT_EQ(report.Of(PrepareStep::Holes).pixelsPainted, hole);
        EXPECT_EQ(report.paperLevelBefore, 242);
        ASSERT_EQ(report.regions.size(), 1u);
        const PaintedRegion& region = report.regions[0];
        EXPECT_EQ(region.step, PrepareStep::Holes);
        // The centre of the painted region is compared, with some tolerance because a disc's edge
        // falls between pixels.
        EXPECT_NEAR(region.x + region.width / 2.0, page.Px(c.x), 1.5);
        EXPECT_NEAR(region.y + region.height / 2.0, page.Px(c.y), 1.5);
        EXPECT_NEAR(region.width, page.Px(c.diameter), 2);
    }
}

TEST(PrepareHoles, BlobsThatAreNoHolesAreLeftAlone) {
    // Each blob fails in one respect. The sizes 3 and 12 mm lie on either side of the 4 to 10 mm
    // accepted above. The two discs have centres 4 mm apart and overlap into one blob 10 mm wide
    // and 6 mm high. The faint disc is only 10 levels darker than the paper. The last disc has a
    // radius of 3 around x = 2.5, so it runs over the left edge.
    const struct {
        const char* what;
        void (*paint)(TestPage&);
    } cases[] = {
        {"a square", [](TestPage& p) { p.Box(10, 60, 6, 6, 30); }},
        {"a ring, like a letter O", [](TestPage& p) { p.Ring(12, 60, 7, 1.0, 30); }},
        {"a disc too large", [](TestPage& p) { p.Disc(15, 60, 12, 30); }},
        {"a disc too small", [](TestPage& p) { p.Disc(12, 60, 3, 30); }},
        {"a disc far from every edge", [](TestPage& p) { p.Disc(60, 75, 6, 30); }},
        {"two touching discs",
         [](TestPage& p) {
             p.Disc(12, 60, 6, 30);
             p.Disc(16, 60, 6, 30);
         }},
        {"a stroke", [](TestPage& p) { p.Box(8, 50, 1, 9, 30); }},
        {"a faint disc, hardly darker than the paper", [](TestPage& p) { p.Disc(12, 60, 6, 232); }},
        {"a disc touching the edge", [](TestPage& p) { p.Disc(2.5, 60, 6, 30); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPage page(120, 150, 200, 242);
        c.paint(page);
        PrepareReport report;
        EXPECT_FALSE(PreparePage(page.Record(), Only(PrepareStep::Holes), &report));
        // Ran and changed are separate: the step did look at the page and found nothing, which
        // differs from a step that was not asked for or could not work.
        EXPECT_TRUE(report.Of(PrepareStep::Holes).ran);
        EXPECT_FALSE(report.Of(PrepareStep::Holes).changed);
        EXPECT_EQ(report.Of(PrepareStep::Holes).note, "no punch hole was found");
        EXPECT_TRUE(report.regions.empty());
    }
}

TEST(PrepareBorders, DarkStripsAlongEachSideArePainted) {
    for (std::uint32_t dpi : {150u, 300u})
        for (int side = 0; side < 4; ++side) {
            SCOPED_TRACE(testing::Message() << "side " << side << " at " << dpi << " dpi");
            TestPage page(100, 130, dpi, 236);
            const double depth = 6;
            // Sides 0 to 3 are top, right, bottom and left. For the right and bottom the strip
            // starts at the page size less the depth, so it touches the edge: at the right it runs
            // from 94 to 100.
            const std::uint64_t strip = side == 0   ? page.Box(0, 0, 100, depth, 35)
                                        : side == 1 ? page.Box(100 - depth, 0, depth, 130, 35)
                                        : side == 2 ? page.Box(0, 130 - depth, 100, depth, 35)
                                                    : page.Box(0, 0, depth, 130, 35);
            PrepareReport report;
            const RecordPtr copy = PreparePage(page.Record(), Only(PrepareStep::Borders), &report);
            ASSERT_TRUE(copy) << report.status.message();
            EXPECT_EQ(PixelsBelow(*copy, 236), 0u);
            // The count must match the strip exactly, so painting may stop neither short of the
            // paper nor beyond it.
            EXPECT_EQ(report.Of(PrepareStep::Borders).pixelsPainted, strip);
            ASSERT_EQ(report.regions.size(), 1u);
            EXPECT_EQ(report.regions[0].step, PrepareStep::Borders);
        }
}

TEST(PrepareBorders, SkewedStripsAndShadowsArePaintedDownToThePaper) {
    TestPage page(100, 130, 200, 240);
    BitmapData& r = page.Record();
    for (std::uint32_t y = 0; y < r.height; ++y) {
        // The depth grows with y in whole pixels. At 200 dpi the page has about 1024 rows, so the
        // wedge is 4 pixels deep at the top and 4 + 60 * 1023 / 1024 = 63 at the bottom.
        const std::uint32_t skew = 4 + 60 * y / r.height;  // a wedge 0.5 .. 8 mm deep
        for (std::uint32_t x = 0; x < skew; ++x) r.pixels[y * r.stride + x] = 20;
        // The column depends on y % 200, so the shadow covers columns 300 to 499. Later rows write
        // the same columns again with the same values, because the level depends only on d: 60 at
        // the edge, 150 at d = 30 and 237 at d = 59. The wedge ends at column 63 at most, so the
        // two never meet.
        for (std::uint32_t d = 0; d < 60; ++d)  // a shadow along the bottom, 7.6 mm, fading
            r.pixels[(r.height - 1 - d) * r.stride + 300 + y % 200] = static_cast<std::uint8_t>(60 + 180 * d / 60);
    }
    PrepareReport report;
    const RecordPtr copy = PreparePage(r, Only(PrepareStep::Borders), &report);
    ASSERT_TRUE(copy) << report.status.message();
    // The shadow fades into the paper, so its faint end may stay. The limit is 224: the rows up to
    // d = 54, at level 222, must be gone, while d = 55, at 225, may remain.
    EXPECT_EQ(PixelsBelow(*copy, 240 - 16), 0u) << "nothing clearly darker than the paper is left";
    // One region for the wedge and one for the shadow, as they touch different sides and lie
    // apart.
    EXPECT_EQ(report.regions.size(), 2u);
}

TEST(PrepareBorders, DeepRegionsAndRegionsApartFromTheEdgeAreLeft) {
    // The first two touch the edge but reach 20 mm or more into the page. The strip is only 5 mm
    // wide, much like a border, but 1 mm of paper parts it from the edge. Neither touching the
    // edge nor being shallow is enough alone.
    const struct {
        const char* what;
        void (*paint)(TestPage&);
    } cases[] = {
        {"a dark photo 20 mm deep at the edge", [](TestPage& p) { p.Box(0, 40, 20, 30, 40); }},
        {"a photo at the corner", [](TestPage& p) { p.Box(0, 0, 40, 40, 40); }},
        {"a strip one millimetre in from the edge", [](TestPage& p) { p.Box(1, 1, 5, 128, 40); }},
        {"a tick mark 10 mm from the edge",
         [](TestPage& p) {
             p.Box(9, 60, 1, 4, 20);
             p.Box(9, 63, 3, 1, 20);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPage page(100, 130, 150, 238);
        c.paint(page);
        PrepareReport report;
        EXPECT_FALSE(PreparePage(page.Record(), Only(PrepareStep::Borders), &report));
        EXPECT_EQ(report.Of(PrepareStep::Borders).note, "no border was found");
    }
}

TEST(PrepareMargins, MarksInTheRightAndBottomQuarterInchArePainted) {
    // A quarter inch is 6.35 mm, so on this 100 by 130 mm page the right band starts at about
    // 93.65 and the bottom band at about 123.65. The marks at 97 and 127 lie inside, while those
    // at 89 and 119 end at 90.5 and 120.5, before the bands. Marks at the left and top stay, since
    // the step works only at the right and bottom.
    const struct {
        const char* what;
        double x, y;
        bool painted;
    } cases[] = {
        {"right band", 97, 60, true},
        {"bottom band", 50, 127, true},
        {"bottom right corner", 97, 127, true},
        {"left band", 2, 60, false},
        {"top band", 50, 2, false},
        {"10 mm from the right edge", 89, 60, false},
        {"10 mm from the bottom edge", 50, 119, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPage page(100, 130, 200, 245);
        const std::uint64_t mark = page.Box(c.x, c.y, 1.5, 1.5, 20);
        PrepareReport report;
        const RecordPtr copy = PreparePage(page.Record(), Only(PrepareStep::Margins), &report);
        EXPECT_TRUE(report.Of(PrepareStep::Margins).ran);
        if (c.painted) {
            ASSERT_TRUE(copy) << report.status.message();
            EXPECT_EQ(PixelsBelow(*copy, 245), 0u);
            EXPECT_EQ(report.Of(PrepareStep::Margins).pixelsPainted, mark);
            ASSERT_EQ(report.regions.size(), 1u);
            EXPECT_EQ(report.regions[0].step, PrepareStep::Margins);
            // Which dimension is 50 depends on the band: a right band is 50 pixels wide and a
            // bottom band 50 pixels high. Either will do, so the corner mark, which lies in both,
            // needs no case of its own.
            EXPECT_TRUE(report.regions[0].width == 50 || report.regions[0].height == 50) << "a quarter inch at 200 dpi";
        } else {
            EXPECT_FALSE(copy);
            EXPECT_FALSE(report.Of(PrepareStep::Margins).changed);
        }
    }
}

TEST(PrepareMargins, PagesWithoutTheDetectorsMarginAreLeft) {
    TestPage page(20, 100, 300, 245);  // under an inch wide: the detector reads it all
    // The mark lies 1 mm from the right edge, where the step would paint it on a larger page.
    page.Box(18, 50, 1, 1, 20);
    PrepareReport report;
    EXPECT_FALSE(PreparePage(page.Record(), Only(PrepareStep::Margins), &report));
    // Here the step reports that it did not run at all, unlike the pages above where it ran and
    // found nothing to paint.
    EXPECT_FALSE(report.Of(PrepareStep::Margins).ran);
    EXPECT_EQ(report.Of(PrepareStep::Margins).note,
              "the page is smaller than an inch: the detector leaves it no margin");
}

TEST(PreparePaper, UniformDarkPaperBecomesWhiteKeepingTheInksContrast) {
    // The levels run from rather dark paper up to 239. Each gets ink 70 levels darker, and the
    // step adds the same amount to both: at 140 it adds 115, so the paper becomes 255 and the ink
    // goes from 70 to 185.
    for (int level : {100, 140, 159, 200, 239}) {
        SCOPED_TRACE(level);
        TestPage page(100, 130, 150, static_cast<std::uint8_t>(level));
        page.Box(20, 30, 50, 2, static_cast<std::uint8_t>(level - 70));
        PrepareReport report;
        const RecordPtr copy = PreparePage(page.Record(), Only(PrepareStep::Paper), &report);
        ASSERT_TRUE(copy) << report.status.message();
        EXPECT_EQ(report.paperLevelBefore, level);
        EXPECT_EQ(report.paperLevelAfter, 255);
        // Every pixel counts as painted because the shift applies to the whole page, ink included.
        EXPECT_EQ(report.Of(PrepareStep::Paper).pixelsPainted, std::uint64_t{copy->width} * copy->height);
        EXPECT_EQ(CopyAt(*copy, 5, 5), 255);
        // The point at 40, 31 mm lies inside the box, which spans 20 to 70 across and 30 to 32
        // down.
        EXPECT_EQ(CopyAt(*copy, page.Px(40), page.Px(31)), 255 - 70) << "the ink keeps its distance to the paper";
    }
}

TEST(PreparePaper, WhiteAndMixedPapersAreLeft) {
    TestPage white(100, 130, 150, 245);
    white.Box(20, 30, 50, 2, 40);
    PrepareReport report;
    EXPECT_FALSE(PreparePage(white.Record(), Only(PrepareStep::Paper), &report));
    EXPECT_TRUE(report.Of(PrepareStep::Paper).ran);
    EXPECT_FALSE(report.Of(PrepareStep::Paper).changed);
    EXPECT_EQ(report.Of(PrepareStep::Paper).note, "the paper is white already");
    // The level after equals the level before, so paper that counts as white is not pushed up to
    // 255.
    EXPECT_EQ(report.paperLevelAfter, 245);

    TestPage mixed(100, 130, 150, 140);
    // The lighter area covers 50 of the 130 mm, well over a third of the page. One shift for the
    // whole page would suit only one of the two papers.
    mixed.Box(0, 0, 100, 50, 230);
    EXPECT_FALSE(PreparePage(mixed.Record(), Only(PrepareStep::Paper), &report));
    EXPECT_EQ(report.Of(PrepareStep::Paper).note, "the page is not one uniform paper; its levels are left as they are");

    TestPage photo(100, 130, 150, 255);
    BitmapData& p = photo.Record();
    // Neighbouring pixels differ by 7 modulo 256, and 7 shares no factor with 256, so any 256
    // pixels in a row hold each level exactly once. No level stands out as the paper.
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x)
            p.pixels[y * p.stride + x] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
    EXPECT_FALSE(PreparePage(p, DefaultPrepareSteps(), &report));
    EXPECT_FALSE(report.paperFound);
    // All four default steps depend on a known paper level, so each is left out and gives the same
    // note.
    for (PrepareStep step : {PrepareStep::Holes, PrepareStep::Borders, PrepareStep::Margins, PrepareStep::Paper})
        EXPECT_EQ(report.Of(step).note, "the page shows no single paper level (a photo, a gradient or a dark page)");
}

TEST(PreparePaper, PaintingStepsPaintWithTheRaisedPaper) {
    TestPage page(100, 130, 150, 150);
    page.Disc(12, 60, 6, 20);
    page.Box(0, 0, 100, 4, 10);
    PrepareReport report;
    const RecordPtr copy = PreparePage(page.Record(), DefaultPrepareSteps(), &report);
    ASSERT_TRUE(copy) << report.status.message();
    // A single pixel painted with the old level 150 would show up here, so the fill colour must be
    // the paper after raising, not the one measured at the start.
    EXPECT_EQ(PixelsBelow(*copy, 255), 0u) << "holes and borders painted with the paper as it became";
    for (PrepareStep step : {PrepareStep::Holes, PrepareStep::Borders, PrepareStep::Paper})
        EXPECT_TRUE(report.Of(step).changed) << PrepareStepName(step);
    EXPECT_FALSE(report.Of(PrepareStep::Margins).changed) << "the raised paper already filled the bands";
    EXPECT_TRUE(report.changed);
}

}  // namespace
