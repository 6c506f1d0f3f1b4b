// PreparePage on whole records: the page itself when nothing changes, every
// format, refusals, the content a user must keep, instruction-set families,
// and running out of memory.
#include "host/prepare/prepare_page.h"

#include "bitmap/gray_conversion.h"
#include "prepare_pages.h"
#include "support/allocation_sweep.h"
#include "support/kernel_families.h"
#include "support/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace blankpage::prepare;

namespace {

// Snapshots the record's buffer so a test can compare it before and after a call. The tests take
// one copy before PreparePage and one after, because the page passed in must stay byte for byte
// the same.
std::vector<std::uint8_t> Bytes(const BitmapData& record) { return BufferBytes(record); }

// A sheet with everything the default steps paint: holes, a border, a mark
// in the right band, on paper at level.
TestPage BusySheet(std::uint32_t dpi, std::uint8_t level) {
    // Sizes and positions are in millimetres, and the helpers turn them into pixels at dpi. The
    // discs are 6 mm wide with centres 12 mm from the left edge. The strip starts at 154 and is 6
    // deep, so it reaches the bottom edge at 160. The small box ends at 118, so 2 mm of paper
    // separates it from the right edge: it is no border, yet it lies inside the last quarter inch,
    // which starts at about 113.65.
    TestPage page(120, 160, dpi, level);
    page.Noise(dpi, 3);
    page.Disc(12, 50, 6, 25);
    page.Disc(12, 130, 6, 25);
    page.Box(0, 154, 120, 6, 30);
    page.Box(117, 80, 1, 2, 30);
    return page;
}

TEST(PreparePage, WithoutStepsThePageItselfIsHandedOver) {
    TestPage page = BusySheet(150, 240);
    const std::vector<std::uint8_t> before = Bytes(page.Record());
    PrepareReport report;
    // A null result means that no copy was made and the caller goes on with the page it passed in.
    // An error gives null too, so the status has to be read to tell the two apart.
    EXPECT_FALSE(PreparePage(page.Record(), PrepareSteps{}, &report));
    EXPECT_FALSE(report.changed);
    EXPECT_EQ(report.status.message(), "");
    for (const PrepareStepReport& step : report.step) EXPECT_FALSE(step.ran);
    EXPECT_EQ(Bytes(page.Record()), before);
}

TEST(PreparePage, APageThatNeedsNothingIsHandedOverItself) {
    TestPage page(120, 160, 150, 255);
    page.Box(30, 40, 60, 3, 10);  // text-like content in the middle
    PrepareSteps all = DefaultPrepareSteps();
    // Show-through is asked for although no other side is passed. That must end in a note on the
    // step, with the overall status still empty, and must not count as a failure.
    all.showThrough = true;
    PrepareReport report;
    EXPECT_FALSE(PreparePage(page.Record(), all, &report));
    EXPECT_FALSE(report.changed);
    EXPECT_EQ(report.status.message(), "");
    EXPECT_EQ(report.Of(PrepareStep::ShowThrough).note, "no other side of the sheet was given");
}

TEST(PreparePage, ThePageItselfIsNeverChanged) {
    // Level 150 is dark enough for the paper step to raise it. Without that, the whole sheet would
    // lie below the 200 checked at the end, so the loop covers the paper step as well as the
    // painting steps.
    for (std::uint8_t level : {150, 240}) {
        TestPage page = BusySheet(200, level);
        const std::vector<std::uint8_t> before = Bytes(page.Record());
        PrepareReport report;
        const RecordPtr copy = PreparePage(page.Record(), DefaultPrepareSteps(), &report);
        ASSERT_TRUE(copy) << report.status.message();
        EXPECT_EQ(Bytes(page.Record()), before);
        EXPECT_EQ(copy->width, page.Record().width);
        EXPECT_EQ(copy->height, page.Record().height);
        // The copy's rows are packed with no padding, whatever the stride of the page was.
        // Comparisons by plain index in these tests rest on this.
        EXPECT_EQ(copy->stride, copy->width);
        EXPECT_EQ(copy->resolution, 200u);
        EXPECT_EQ(PixelsBelow(*copy, 200), 0u) << "holes, border and the band's mark are gone";
    }
}

TEST(PreparePage, PaddedGrayRowsAreRead) {
    TestPage plain = BusySheet(150, 240);
    const BitmapData& source = plain.Record();
    // Each row is 13 bytes longer than the pixels it holds, and the whole buffer starts at the
    // dark level 9. The row copy below overwrites only the first width bytes, so the padding stays
    // dark. Code that took the stride for the width would see a dark strip that the plain page
    // does not have, and the two copies would differ.
    RecordPtr padded(MakeFilledRecord(kFormatGray, source.width, source.height, 9, source.width + 13, 150));
    // The two records have different strides, so rows are copied one at a time; a single block
    // copy would shift each row further than the one before.
    for (std::uint32_t y = 0; y < source.height; ++y)
        std::memcpy(padded->pixels + std::size_t{y} * padded->stride, source.pixels + std::size_t{y} * source.stride,
                    source.width);
    PrepareReport plainReport, paddedReport;
    const RecordPtr a = PreparePage(source, DefaultPrepareSteps(), &plainReport);
    const RecordPtr b = PreparePage(*padded, DefaultPrepareSteps(), &paddedReport);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Bytes(*a), Bytes(*b));
}

// Every format the host makes is prepared through the module's own gray conversion.
TEST(PreparePage, OtherFormatsArePreparedOnTheModulesGrayCopy) {
    // Paper at 250 counts as white already, so the paper step leaves it alone. With a sheet at 140
    // the step would move every level, and the comparison with the plain gray conversion at the
    // end could not hold.
    TestPage gray = BusySheet(150, 250);
    const BitmapData& g = gray.Record();
    RecordPtr rgb(MakeRecord(kFormatRgb, g.width, g.height, 0, 150));
    RecordPtr bits(MakeRecord(kFormatBlackWhite, g.width, g.height, 0, 150));
    RecordPtr indexed(MakeRecord(kFormatIndexed, g.width, g.height, 0, 150));
    // The palette maps each index to the gray of the same value, so the gray levels can be stored
    // directly as indices.
    indexed->palette.count = 256;
    for (unsigned i = 0; i < 256; ++i)
        indexed->palette.entries[i] =
            RgbTriple{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)};
    for (std::uint32_t y = 0; y < g.height; ++y)
        for (std::uint32_t x = 0; x < g.width; ++x) {
            const std::uint8_t level = g.pixels[std::size_t{y} * g.stride + x];
            std::uint8_t* p = rgb->pixels + std::size_t{y} * rgb->stride + 3 * x;
            // Equal channels give a neutral gray, so the result does not depend on the order in
            // which the channels are stored.
            p[0] = p[1] = p[2] = level;
            // A set bit is white, and the leftmost pixel sits in the highest bit. For x = 10 the
            // byte is 10 / 8 = 1 and the mask is 0x80 >> 2 = 0x20. Paper at 250 becomes white,
            // while the marks at 25 and 30 keep the zero bits the record was made with.
            if (level >= 128)
                bits->pixels[std::size_t{y} * bits->stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            indexed->pixels[std::size_t{y} * indexed->stride + x] = level;
        }
    for (const BitmapData* page :
         {static_cast<const BitmapData*>(rgb.get()), static_cast<const BitmapData*>(bits.get()),
          static_cast<const BitmapData*>(indexed.get())}) {
        SCOPED_TRACE(page->format);
        const std::vector<std::uint8_t> before = Bytes(*page);
        PrepareReport report;
        const RecordPtr copy = PreparePage(*page, DefaultPrepareSteps(), &report);
        ASSERT_TRUE(copy) << report.status.message();
        EXPECT_EQ(copy->format, kFormatGray);
        EXPECT_EQ(PixelsBelow(*copy, 200), 0u);
        EXPECT_TRUE(report.Of(PrepareStep::Holes).changed);
        EXPECT_TRUE(report.Of(PrepareStep::Borders).changed);
        EXPECT_EQ(Bytes(*page), before);
        // Where no step painted, the copy holds the module's own gray levels.
        RecordPtr moduleGray(ConvertToGray(page));
        ASSERT_TRUE(moduleGray);
        // The middle of the 120 by 160 mm sheet is clear of every mark: the discs end at x = 15,
        // the strip starts at y = 154 and the small box at x = 117.
        const std::int32_t x = gray.Px(60), y = gray.Px(80);
        EXPECT_EQ(copy->pixels[static_cast<std::size_t>(y) * copy->stride + x],
                  moduleGray->pixels[static_cast<std::size_t>(y) * moduleGray->stride + x]);
    }
}

TEST(PreparePage, PagesThatCannotBePreparedAreRefusedWithTheReason) {
    // The record has a proper size and buffer, so the pixel format alone is the reason for the
    // refusal.
    RecordPtr other(MakeRecord(kFormat24BitOther, 100, 100, 0, 150));
    PrepareReport report;
    EXPECT_FALSE(PreparePage(*other, DefaultPrepareSteps(), &report));
    EXPECT_EQ(
        report.status.message(),
        "the page has pixel format 4, which cannot be prepared (only RGB, gray, black-white and indexed pages can)");

    // A size is set but no buffer is attached. This must be reported as an error, unlike the page
    // further down that has no size at all.
    BitmapData missing;
    missing.width = 10;
    missing.height = 10;
    missing.stride = 10;
    missing.format = kFormatGray;
    EXPECT_FALSE(PreparePage(missing, DefaultPrepareSteps(), &report));
    EXPECT_EQ(report.status.message(), "the page's pixels cannot be read (no buffer, or rows shorter than the width)");

    // The same report object is used again after a refusal, so the empty message also shows that
    // PreparePage clears the status left by the call before.
    BitmapData empty;
    empty.format = kFormatGray;
    EXPECT_FALSE(PreparePage(empty, DefaultPrepareSteps(), &report));
    EXPECT_EQ(report.status.message(), "") << "a page without pixels has nothing to prepare";

    TestPage page = BusySheet(150, 240);
    EXPECT_FALSE(PreparePage(page.Record(), PrepareSteps{}, &report));
    PrepareSteps through;
    through.showThrough = true;
    // The page can be prepared, but the side given for show-through cannot. The message must name
    // the other side, so that the user knows which of the two pages to look at.
    EXPECT_FALSE(PreparePage(page.Record(), through, &report, other.get()));
    EXPECT_EQ(report.status.message(),
              "the other side has pixel format 4, which cannot be prepared (only RGB, gray, black-white "
              "and indexed pages can)");
}

TEST(PreparePage, ThinAndTinyPagesArePreparedWithoutError) {
    // These sizes reach the limits of the size arithmetic: a single pixel, single rows and
    // columns, pages smaller than any hole or margin, and a row of 1100000 pixels.
    const struct {
        std::uint32_t width, height;
    } sizes[] = {{1, 1}, {1, 2000}, {2000, 1}, {2, 2}, {3, 5}, {1100000, 2}, {40, 3000}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        for (std::uint32_t dpi : {50u, 300u}) {
            RecordPtr page(MakeFilledRecord(kFormatGray, size.width, size.height, 250, 0, dpi));
            page->pixels[0] = 10;  // a dark pixel on the edge
            PrepareSteps all = DefaultPrepareSteps();
            all.showThrough = true;
            PrepareReport report;
            // The page serves as its own other side, which gives the show-through step an input of
            // matching size even when the page is a single pixel.
            const RecordPtr copy = PreparePage(*page, all, &report, page.get());
            EXPECT_EQ(report.status.message(), "");
            // Null is a valid outcome here, since on some sizes no step may find anything to
            // paint. Only when a copy exists must the dark corner pixel have become paper.
            if (copy) {
                EXPECT_EQ(copy->pixels[0], 250) << "the dark pixel at the edge is a border";
            }
        }
    }
}

// Content a user keeps: the pixels of each mark are the same in the copy.
TEST(PreparePage, ContentTrapsKeepEveryPixel) {
    // Each mark comes close to something a step removes but lacks one feature of it. The page
    // number ends at 150, above the bottom band that starts at about 153.65, and the right tick
    // ends at 110, before the right band at about 113.65. The O is as wide as a hole but open in
    // the middle, and the photo touches the edge like a border but is 40 mm deep.
    const struct {
        const char* what;
        void (*paint)(TestPage&);
    } cases[] = {
        {"a page number 10 mm from the bottom",
         [](TestPage& p) {
             p.Box(55, 146, 1, 4, 20);
             p.Box(57, 146, 2.5, 1, 20);
             p.Ring(62, 148, 4, 0.7, 20);
         }},
        {"a tick mark 10 mm from the left edge",
         [](TestPage& p) {
             p.Box(9, 60, 0.7, 3, 20);
             p.Box(9, 62.5, 4, 0.7, 20);
         }},
        {"a tick mark 10 mm from the right edge",
         [](TestPage& p) {
             p.Box(109, 60, 0.7, 3, 20);
             p.Box(106, 62.5, 4, 0.7, 20);
         }},
        {"a tick mark 10 mm from the top edge",
         [](TestPage& p) {
             p.Box(60, 9, 0.7, 3, 20);
             p.Box(60, 11.5, 4, 0.7, 20);
         }},
        {"a short pencil mark", [](TestPage& p) { p.Box(40, 70, 12, 0.6, 110); }},
        {"a typed line",
         [](TestPage& p) {
             for (int i = 0; i < 30; ++i) p.Box(25 + 2.2 * i, 30, 1.6, 2.6, 15);
         }},
        {"a bold O near the edge", [](TestPage& p) { p.Ring(15, 60, 8, 1.5, 10); }},
        {"a dark photo at the edge", [](TestPage& p) { p.Box(0, 50, 40, 30, 45); }},
        {"a signature near the right edge",
         [](TestPage& p) {
             for (int i = 0; i < 20; ++i) p.Disc(80 + 1.5 * i, 120 + (i % 4), 0.8, 30);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPage page(120, 160, 200, 243);
        page.Noise(5, 3);
        c.paint(page);
        const std::vector<std::uint8_t> before = Bytes(page.Record());
        PrepareReport report;
        const RecordPtr copy = PreparePage(page.Record(), DefaultPrepareSteps(), &report);
        // This comes before the null check because a failed call returns null as well, and
        // skipping the case then would hide the error.
        ASSERT_EQ(report.status.message(), "");
        if (!copy) continue;  // the page itself is handed over
        std::uint64_t inkLost = 0;
        // Only pixels that were darker than 200 are compared, so steps may repaint paper and its
        // noise. Any changed ink counts, lighter or darker. Raising the paper from 243 to 255
        // would turn ink at 20 into 32 and fail too, so the paper step has to leave this page
        // alone.
        for (std::size_t i = 0; i < before.size(); ++i) inkLost += before[i] < 200 && copy->pixels[i] != before[i];
        EXPECT_EQ(inkLost, 0u);
    }
}

TEST(PreparePage, EveryInstructionSetFamilyGivesTheSameCopy) {
    // Paper at 180 makes the paper step change the whole sheet as well, so its code is compared
    // across the families along with the painting steps.
    TestPage page = BusySheet(300, 180);
    std::vector<std::uint8_t> first;
    for (platform::InstructionSet family : kEveryFamily) {
        // The limit lasts until the end of the loop body, so each family is in force for its own
        // call and is lifted before the next one is set.
        FamilyLimit limit(family);
        PrepareReport report;
        const RecordPtr copy = PreparePage(page.Record(), DefaultPrepareSteps(), &report);
        ASSERT_TRUE(copy) << report.status.message();
        if (first.empty()) first = Bytes(*copy);
        EXPECT_EQ(Bytes(*copy), first) << FamilyName(family);
    }
}

TEST(PreparePage, RunningOutOfMemoryGivesAnErrorAndLeavesNoBlock) {
    TestPage gray = BusySheet(150, 200);
    RecordPtr rgb(MakeRecord(kFormatRgb, gray.Record().width, gray.Record().height, 0, 150));
    // Bytes 0 to 2 take gray pixel 0, bytes 3 to 5 take pixel 1, and so on. The test looks only at
    // whether a copy is returned, never at its levels.
    for (std::size_t i = 0; i < std::size_t{rgb->height} * rgb->stride; ++i)
        rgb->pixels[i] = gray.Record().pixels[i / 3];
    for (const BitmapData* page :
         {static_cast<const BitmapData*>(&gray.Record()), static_cast<const BitmapData*>(rgb.get())}) {
        PrepareSteps all = DefaultPrepareSteps();
        all.showThrough = true;
        // The first function makes one attempt and hands back the copy with its report. The second
        // judges that attempt, with fired telling whether an allocation was made to fail during
        // it.
        const int failures = SweepAllocationFailures(
            [&] {
                auto report = std::make_unique<PrepareReport>();
                RecordPtr copy = PreparePage(*page, all, report.get(), page);
                return std::make_pair(std::move(copy), std::move(report));
            },
            [](std::pair<RecordPtr, std::unique_ptr<PrepareReport>>& outcome, bool fired) {
                // After a failed allocation there must be neither a partial copy nor a silent
                // null: the report has to name the cause. Without a failure a copy must exist,
                // because paper at 200 is always raised.
                if (fired) {
                    EXPECT_FALSE(outcome.first);
                    EXPECT_NE(outcome.second->status.message().find("memory full"), std::string::npos)
                        << outcome.second->status.message();
                } else {
                    EXPECT_TRUE(outcome.first) << outcome.second->status.message();
                }
                // The copy is released inside the check, so the outcome no longer holds its block
                // when control returns to the sweep.
                outcome.first.reset();
            });
        // A sweep in which no allocation failed would pass every check above without testing
        // anything, so at least two failures are required.
        EXPECT_GE(failures, 2);
    }
}

}  // namespace
