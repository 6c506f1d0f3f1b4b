// Black-and-white pages prepared from their packed rows: the kernels against
// per-pixel references, the paper estimate and the dark mask against those
// of the page made gray, and PreparePage on the page against PreparePage on
// its gray copy (which takes the gray path): the same report and the same
// copy, byte for byte, on the labelled set's 1-bit sheets and random pages.
#include "bitmap/gray_conversion.h"
#include "bitmap/gray_row_kernels.h"
#include "fixtures/labelled_set.h"
#include "host/prepare/black_white_kernels.h"
#include "host/prepare/black_white_prepare.h"
#include "host/prepare/dark_regions.h"
#include "host/prepare/paper_level.h"
#include "host/prepare/prepare_kernels.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace blankpage::prepare;
namespace codec = blankpage::codec;

namespace {

// Pixels are packed eight to a byte, leftmost in the highest bit, and a set bit is white. For x =
// 10 this reads byte 1 shifted right by 5, the bit of value 0x20.
bool WhiteAt(const std::vector<std::uint8_t>& bits, std::int32_t x) {
    return (bits[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1u;
}

// Packed rows of runs of white and black, as a scan's; whiteShare of 0 or 1 gives one colour.
std::vector<std::uint8_t> RandomBits(std::mt19937& random, std::size_t bytes, double whiteShare) {
    // The bytes start at zero, which is all black, so only the white runs need writing.
    std::vector<std::uint8_t> bits(bytes);
    std::bernoulli_distribution white(whiteShare);
    std::uniform_int_distribution<int> run(1, 40);
    // The outer loop has no step of its own: the inner loop advances x, and a run is at least 1
    // long, so it ends. All bits of the last byte are filled, those past a row's width included,
    // so a kernel that reads beyond its range meets arbitrary pixels rather than zeros.
    for (std::size_t x = 0; x < bytes * 8;) {
        const bool colour = white(random);
        for (int k = run(random); k > 0 && x < bytes * 8; --k, ++x)
            if (colour) bits[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
    return bits;
}

TEST(BlackWhiteKernels, MatchThePerPixelReferences) {
    std::mt19937 random(23);
    for (int trial = 0; trial < 3000; ++trial) {
        const auto width = std::uniform_int_distribution<std::int32_t>(1, 300)(random);
        const double shares[] = {0.0, 1.0, 0.5, 0.97};
        // The width is rounded up to whole bytes, so 9 pixels take 2. The four shares take turns,
        // 750 trials each, so rows of one colour are tried as often as mixed ones.
        const std::vector<std::uint8_t> bits =
            RandomBits(random, static_cast<std::size_t>(width + 7) / 8, shares[trial % 4]);
        std::int32_t first = std::uniform_int_distribution<std::int32_t>(0, width)(random);
        std::int32_t end = std::uniform_int_distribution<std::int32_t>(0, width)(random);
        // The range is half open, from first up to but not including end. Both may be equal, or
        // both equal to the width, so empty ranges are tried too.
        if (first > end) std::swap(first, end);
        SCOPED_TRACE("width " + std::to_string(width) + " range " + std::to_string(first) + ".." + std::to_string(end));
        std::uint32_t white = 0;
        for (std::int32_t x = first; x < end; ++x) white += WhiteAt(bits, x);
        EXPECT_EQ(black_white_kernels::CountWhitePixels(bits.data(), first, end), white);
        // Fewer white pixels than the range is long means at least one black. On an empty range
        // this is 0 < 0, so HasBlackPixel has to answer false there.
        EXPECT_EQ(black_white_kernels::HasBlackPixel(bits.data(), first, end), white < std::uint32_t(end - first));

        // The mask bits of MarkDarkPixels on the row made gray, other bits kept.
        std::vector<std::uint8_t> gray(static_cast<std::size_t>(width));
        BlackWhiteRowToGray(bits.data(), gray.data(), static_cast<std::uint32_t>(width));
        std::vector<std::uint32_t> words((static_cast<std::size_t>(width) + 31) / 32);
        // The AND of two draws leaves about a quarter of the bits set. Both kernels start from the
        // same words, so a mark lost inside the range or a bit disturbed outside it shows up in
        // the comparison.
        for (std::uint32_t& word : words) word = random() & random();
        std::vector<std::uint32_t> expected = words;
        // MarkBlackPixels takes no threshold, so the one drawn for the gray kernel must make no
        // difference: any value from 1 to 255 has to part black from white. Zero is not drawn,
        // since no level lies below it.
        const std::uint8_t below = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(random));
        prepare_kernels::MarkDarkPixels(gray.data(), first, end, below, expected.data());
        black_white_kernels::MarkBlackPixels(bits.data(), first, end, words.data());
        EXPECT_EQ(words, expected);
    }
}

// The halving FindHoles searches on, against Leptonica's rank reduction.
TEST(BlackWhiteKernels, ReduceAllFourSetIsLeptonicasRankFourReduction) {
    std::mt19937 random(26);
    for (int trial = 0; trial < 400; ++trial) {
        // Both sides are at least 2 because the reduction halves them, and a side of 1 would leave
        // no pixel to compare.
        const auto width = std::uniform_int_distribution<std::int32_t>(2, 300)(random);
        const auto height = std::uniform_int_distribution<std::int32_t>(2, 40)(random);
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        codec::PixHandle mask = codec::NewMask(width, height);
        ASSERT_TRUE(mask);
        // A reduced pixel is set only if all four of its source pixels are, so the shares are
        // chosen high to get both outcomes: 0.5 sets about 6 % of the reduced pixels, 0.9 about 66
        // % and 0.99 about 96 %.
        const double share = trial % 3 == 0 ? 0.5 : trial % 3 == 1 ? 0.9 : 0.99;
        std::bernoulli_distribution set(share);
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x)
                if (set(random)) pixSetPixel(mask.get(), x, y, 1);
        // Rank 4 asks for all four pixels of each 2 x 2 block. The null table makes Leptonica
        // build its own lookup table for the call.
        const codec::PixHandle expected(pixReduceRankBinary2(mask.get(), 4, nullptr));
        const codec::PixHandle reduced = ReduceAllFourSet(mask.get());
        ASSERT_TRUE(expected && reduced);
        ASSERT_EQ(pixGetWidth(reduced.get()), pixGetWidth(expected.get()));
        ASSERT_EQ(pixGetHeight(reduced.get()), pixGetHeight(expected.get()));
        l_int32 same = 0;
        // pixEqual returns 0 when the comparison could be made and puts its answer in same, so
        // both have to be checked.
        ASSERT_EQ(pixEqual(reduced.get(), expected.get(), &same), 0);
        EXPECT_EQ(same, 1);
    }
}

// A black-and-white record from AllocBuffer of rows of stride bytes.
RecordPtr BlackWhitePage(std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint32_t dpi,
                         const std::vector<std::uint8_t>& bits) {
    // The record keeps a pointer to its pixels after the caller's vector is gone, so they are
    // copied into a buffer of their own. The size of bits must be stride times height; it is not
    // checked here.
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(bits.size()));
    if (pixels == nullptr) return nullptr;
    std::memcpy(pixels, bits.data(), bits.size());
    RecordPtr page(new BitmapData);
    page->Init(pixels, width, height, stride, dpi, kFormatBlackWhite, 0, nullptr);
    return page;
}

// The pages: the labelled set's 1-bit sheets, then random pages of odd sizes
// and strides (white with black specks and strokes, half black, all black).
std::vector<RecordPtr> Pages() {
    std::vector<RecordPtr> pages;
    for (const LabelledSheet& sheet : LabelledSet()) {
        if (sheet.capture != Capture::BlackWhite) continue;
        std::string error;
        // A sheet that can't be made is still added, as a null record. The failure is reported
        // here with the sheet's name, and the tests stop at their own check of the page.
        pages.push_back(MakeSheet(sheet, &error));
        EXPECT_TRUE(pages.back()) << sheet.name << ": " << error;
    }
    std::mt19937 random(24);
    const struct {
        std::uint32_t width, height, dpi;
        double whiteShare;
    } sizes[] = {{1, 1, 300, 1.0},      {7, 3, 300, 0.5},     {33, 65, 72, 0.98},   {301, 97, 150, 1.0},
                 {600, 620, 150, 0.99}, {620, 880, 150, 0.0}, {640, 900, 200, 0.5}, {1241, 1755, 150, 0.995}};
    for (const auto& size : sizes) {
        // A width of 33 needs 5 bytes and gets a stride of 8. RandomBits fills the 3 spare bytes
        // as well, so code that took them for pixels would give another result than the gray copy.
        const std::uint32_t stride = (size.width + 7) / 8 + 3;  // rows longer than the width's bytes
        std::vector<std::uint8_t> bits = RandomBits(random, std::size_t{stride} * size.height, size.whiteShare);
        pages.push_back(BlackWhitePage(size.width, size.height, stride, size.dpi, bits));
    }
    return pages;
}

void ExpectSameReport(const PrepareReport& a, const PrepareReport& b) {
    EXPECT_EQ(a.steps, b.steps);
    for (PrepareStep step : kAllPrepareSteps) {
        SCOPED_TRACE(PrepareStepName(step));
        EXPECT_EQ(a.Of(step).ran, b.Of(step).ran);
        EXPECT_EQ(a.Of(step).changed, b.Of(step).changed);
        EXPECT_EQ(a.Of(step).pixelsPainted, b.Of(step).pixelsPainted);
        EXPECT_EQ(a.Of(step).note, b.Of(step).note);
    }
    EXPECT_EQ(a.paperFound, b.paperFound);
    EXPECT_EQ(a.paperUniform, b.paperUniform);
    EXPECT_EQ(a.paperLevelBefore, b.paperLevelBefore);
    EXPECT_EQ(a.paperLevelAfter, b.paperLevelAfter);
    EXPECT_EQ(a.paperSpread, b.paperSpread);
    // The loop below indexes both lists by the size of the first, so unequal sizes must stop here.
    // The assertion leaves only this function: the remaining fields go uncompared and the calling
    // test carries on.
    ASSERT_EQ(a.regions.size(), b.regions.size());
    for (std::size_t i = 0; i < a.regions.size(); ++i) {
        EXPECT_EQ(a.regions[i].step, b.regions[i].step);
        EXPECT_EQ(a.regions[i].x, b.regions[i].x);
        EXPECT_EQ(a.regions[i].y, b.regions[i].y);
        EXPECT_EQ(a.regions[i].width, b.regions[i].width);
        EXPECT_EQ(a.regions[i].height, b.regions[i].height);
    }
    EXPECT_EQ(a.regionsLeftOut, b.regionsLeftOut);
    EXPECT_EQ(a.changed, b.changed);
    EXPECT_EQ(a.status.ok(), b.status.ok());
    EXPECT_EQ(a.status.message(), b.status.message());
}

// The format, sizes and stride are compared first, so that one byte count fits both buffers. Whole
// rows are then compared, so any bytes between the width and the stride must match too.
bool SameGrayRecord(const BitmapData& a, const BitmapData& b) {
    if (a.format != b.format || a.width != b.width || a.height != b.height || a.stride != b.stride ||
        a.resolution != b.resolution)
        return false;
    return std::memcmp(a.pixels, b.pixels, std::size_t{a.stride} * a.height) == 0;
}

TEST(BlackWhitePrepare, PaperAndDarkMaskAreThoseOfThePageMadeGray) {
    for (const RecordPtr& page : Pages()) {
        ASSERT_TRUE(page);
        SCOPED_TRACE(std::to_string(page->width) + " x " + std::to_string(page->height));
        const RecordPtr gray(ConvertToGray(page.get()));
        ASSERT_TRUE(gray);
        // The resolution is a fixed 300 whatever the page's own, since the black-and-white
        // functions compared here are given none.
        const GrayImage view{gray->pixels, static_cast<std::int32_t>(gray->width),
                             static_cast<std::int32_t>(gray->height), static_cast<std::int32_t>(gray->stride), 300};
        const PaperEstimate expected = EstimatePaper(view);
        const PaperEstimate paper = EstimatePaperBlackWhite(page->pixels, page->stride, view.width, view.height);
        EXPECT_EQ(paper.found, expected.found);
        EXPECT_EQ(paper.uniform, expected.uniform);
        EXPECT_EQ(paper.level, expected.level);
        EXPECT_EQ(paper.spread, expected.spread);
        EXPECT_EQ(paper.darkBelow, expected.darkBelow);
        // The depths run from no frame at all to one far deeper than the random pages are wide or
        // high, where the depth has to be cut to the page.
        for (std::int32_t depth : {0, 1, 9, 40, 400, 100000}) {
            // Only the gray mask takes this threshold. The black-and-white mask must equal it at
            // all three values, from just above black to the highest level.
            for (std::uint8_t below : {1, 200, 255}) {
                auto expectedMask = DarkFrameMask(view, below, depth);
                auto mask = DarkFrameMaskBlackWhite(page->pixels, page->stride, view.width, view.height, depth);
                ASSERT_TRUE(expectedMask.ok() && mask.ok());
                l_int32 same = 0;
                ASSERT_EQ(pixEqual(mask.value().get(), expectedMask.value().get(), &same), 0);
                EXPECT_EQ(same, 1) << "depth " << depth << " below " << int{below};
            }
        }
    }
}

TEST(BlackWhitePrepare, PreparePageGivesWhatItGivesOnTheGrayCopy) {
    PrepareSteps defaults = DefaultPrepareSteps(), holes, borders, margins, paper, holesAndMargins;
    // Each of these sets turns on a single step, so a difference can be traced to the step that
    // causes it.
    holes.holes = borders.borders = margins.margins = paper.paper = true;
    holesAndMargins.holes = holesAndMargins.margins = true;
    int unchanged = 0, painted = 0, leftToTheGrayPath = 0;
    for (const RecordPtr& page : Pages()) {
        ASSERT_TRUE(page);
        const RecordPtr gray(ConvertToGray(page.get()));
        ASSERT_TRUE(gray);
        for (const PrepareSteps& steps : {defaults, holes, borders, margins, paper, holesAndMargins}) {
            SCOPED_TRACE(std::to_string(page->width) + " x " + std::to_string(page->height) + " " +
                         PrepareStepsText(steps));
            PrepareReport report, expected;
            const RecordPtr copy = PreparePage(*page, steps, &report);
            const RecordPtr expectedCopy = PreparePage(*gray, steps, &expected);
            ExpectSameReport(report, expected);
            // A null copy means that there is no changed page to hand over. Both calls must agree
            // on that before either copy is dereferenced below.
            ASSERT_EQ(copy != nullptr, expectedCopy != nullptr);
            if (copy) {
                EXPECT_TRUE(SameGrayRecord(*copy, *expectedCopy));
            }
            // Which path it took.
            PrepareReport direct;
            RecordPtr directCopy;
            // PreparePage does not tell which path it took, so the black-and-white one is called
            // again directly. False leaves the page to the gray path; true with a copy means it
            // was painted, and true without one that it stays as it is.
            if (!PrepareBlackWhitePage(*page, steps, &direct, &directCopy))
                ++leftToTheGrayPath;
            else
                ++(directCopy ? painted : unchanged);
        }
    }
    // Every path is taken, so the comparisons above hold something.
    EXPECT_GT(unchanged, 10);
    EXPECT_GT(painted, 10);
    EXPECT_GT(leftToTheGrayPath, 10);
    std::printf("black-and-white pages: %d unchanged, %d with borders or bands painted, %d left to the gray path\n",
                unchanged, painted, leftToTheGrayPath);
}

TEST(BlackWhitePrepare, OtherFormatsAndStepsAreLeftToTheGrayPath) {
    std::mt19937 random(25);
    // An all-white page without spare bytes: 80 pixels fill a stride of 10, and 60 rows make the
    // 600 bytes.
    const RecordPtr page = BlackWhitePage(80, 60, 10, 300, RandomBits(random, 600, 1.0));
    ASSERT_TRUE(page);
    PrepareReport report;
    report.regionsLeftOut = 7;  // untouched when the page is left to the gray path
    RecordPtr copy;
    PrepareSteps withShowThrough = DefaultPrepareSteps();
    withShowThrough.showThrough = true;
    // The three refusals each have a different cause: a step this path does not take, no step at
    // all, and a record that is already gray.
    EXPECT_FALSE(PrepareBlackWhitePage(*page, withShowThrough, &report, &copy));
    EXPECT_FALSE(PrepareBlackWhitePage(*page, PrepareSteps{}, &report, &copy));
    const RecordPtr gray(ConvertToGray(page.get()));
    EXPECT_FALSE(PrepareBlackWhitePage(*gray, DefaultPrepareSteps(), &report, &copy));
    // This has to be checked before the accepted call below, which is free to fill in the report.
    EXPECT_EQ(report.regionsLeftOut, 7u);
    // The same page with the default steps is accepted, and being all white it needs no painting,
    // so true comes back with the copy still null.
    EXPECT_TRUE(PrepareBlackWhitePage(*page, DefaultPrepareSteps(), &report, &copy));
    EXPECT_EQ(copy, nullptr);
}

}  // namespace
