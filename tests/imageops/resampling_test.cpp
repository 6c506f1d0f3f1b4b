// The three resizes against plain per-pixel references written from their
// definitions, the documented cases, refusals and every allocation failure.
// Every comparison runs with each kernel family this machine has.
#include "imageops/resampling.h"
#include "imageops/rgb_conversion.h"
#include "platform/allocation_faults.h"
#include "platform/platform.h"
#include "support/kernel_families.h"
#include "support/records.h"
#include "support/resample_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>

using platform::InstructionSet;
using platform::testing::AllocationFaultFired;
using platform::testing::FailNthAllocation;
using platform::testing::LiveBlocks;
using Bytes = std::vector<std::uint8_t>;
using Resize = BitmapData* (*)(const BitmapData*, std::uint32_t, std::uint32_t);

namespace {

// ---- Helpers -----------------------------------------------------------------

void ExpectOutputRecord(const BitmapData& result, std::uint32_t dstW, std::uint32_t dstH, std::uint32_t resolution) {
    // dstW and dstH are the sizes after the raise to at least 2, not the sizes requested. These
    // are all non-fatal checks, so one wrong field does not hide the others.
    EXPECT_EQ(result.Width(), dstW);
    EXPECT_EQ(result.Height(), dstH);
    // Output rows carry no padding whatever the source's stride was, which lets the callers
    // compare the whole buffer with a tightly packed reference.
    EXPECT_EQ(result.Stride(), 3 * dstW);
    EXPECT_EQ(result.Format(), kFormatRgb);
    EXPECT_EQ(result.Resolution(), resolution);
    EXPECT_EQ(result.GetPalette()->count, 0u);
    EXPECT_EQ(result.PaletteWord(), 0u);
}

// A source of the given bytes, each pixel's three bytes equal to its value.
RecordPtr EqualBytesSource(std::uint32_t width, std::uint32_t height, const Bytes& values) {
    // The loop below indexes pixels straight across row ends, so it depends on rows of exactly 3 *
    // width bytes. values must hold no more than width * height entries, or the memset runs past
    // the buffer.
    RecordPtr source(MakeRecord(kFormatRgb, width, height));
    for (std::size_t i = 0; i < values.size(); ++i) std::memset(source->pixels + 3 * i, values[i], 3);
    return source;
}

// Rows of values, each value standing for a pixel with three equal bytes.
Bytes Triples(const Bytes& values) {
    Bytes bytes;
    for (std::uint8_t v : values) bytes.insert(bytes.end(), 3, v);
    return bytes;
}

// dstW and dstH are the raw requests and may be 0 or 1. The tests pass them to the resize
// unchanged and raise them with AtLeastTwo only for what they expect back.
struct RandomSource {
    RecordPtr record;
    std::uint32_t dstW, dstH;
};

// A random record: format from the list, 1..40 pixels each way, rows padded
// by 0..5 bytes, random or uniform (often white) pixels; requested sizes 0..90.
RandomSource MakeRandomSource(std::mt19937& random, const std::vector<std::int32_t>& formats, int i) {
    std::uniform_int_distribution<std::uint32_t> size(1, 40), padding(0, 5), request(0, 90), resolution(1, 2400);
    const std::int32_t format = formats[i % formats.size()];
    // The probe serves only to ask RowBytes for the unpadded row size of this format and width,
    // which must be known before the real record can be made.
    BitmapData probe;
    probe.format = format;
    probe.width = size(random);
    const std::uint32_t height = size(random);
    const auto stride = static_cast<std::uint32_t>(probe.RowBytes()) + padding(random);
    // A row size of 0 with a padding of 0 would give a stride of 0. It becomes 1, so that each row
    // still has a byte to fill.
    RecordPtr record(MakeRecord(format, probe.width, height, stride == 0 ? 1 : stride, resolution(random)));
    FillRandom(*record, random);
    if (i % 4 == 1) {  // uniform pixels: blends of equal values still truncate
        // Case numbers 1, 9, 17 and so on are white; 5, 13, 21 and so on take one random value.
        // The palette entries get the same value, so a lookup through them is uniform as well.
        const std::uint8_t value = (i % 8 == 1) ? 255 : static_cast<std::uint8_t>(random());
        std::memset(record->pixels, value, std::size_t{height} * record->stride);
        for (RgbTriple& entry : record->palette.entries) entry = RgbTriple{value, value, value};
    }
    // With the eight formats of the bilinear test, i % 16 == 3 falls on the indexed format, so
    // random indices above 100 go beyond count there and must still be read.
    record->palette.count = (i % 16 == 3) ? 100 : 255;
    // Braced initialisation evaluates from left to right, so the width is drawn before the height.
    // With parentheses the order of the two draws would be unspecified and a seed would no longer
    // name one fixed set of cases.
    return RandomSource{std::move(record), request(random), request(random)};
}

std::string Describe(int i, const BitmapData& s, std::uint32_t w, std::uint32_t h) {
    return "case " + std::to_string(i) + " format " + std::to_string(s.format) + " " + std::to_string(s.width) + "x" +
           std::to_string(s.height) + " stride " + std::to_string(s.stride) + " to " + std::to_string(w) + "x" +
           std::to_string(h);
}

// The resizes raise each output side below 2 to 2 on its own, so a request of 0 x 9 is expected to
// give 2 x 9.
std::uint32_t AtLeastTwo(std::uint32_t n) { return n < 2 ? 2 : n; }

}  // namespace

// ---- Reference comparisons ------------------------------------------------------

TEST(ResizeBilinear, MatchesTheDefinitionOnRandomRecords) {
    // Bilinear must return a record for each of these formats. The list for nearest and fixed
    // further down leaves out kFormat32BitA and kFormatOther7.
    const std::vector<std::int32_t> formats = {kFormatRgb, kFormatGray,       kFormatBlackWhite, kFormatIndexed,
                                               kFormatRgb, kFormat24BitOther, kFormat32BitA,     kFormatOther7};
    for (InstructionSet family : kEveryFamily) {
        // The object is named so that it lives until the end of this pass; an unnamed temporary
        // would be destroyed before the first case ran.
        FamilyLimit limit(family);
        // Seeding inside the family loop gives each family the same 400 sources, so a failure in
        // one family can be compared with the same case number in another.
        std::mt19937 random(42);
        for (int i = 0; i < 400; ++i) {
            RandomSource c = MakeRandomSource(random, formats, i);
            const BitmapData& source = *c.record;
            SCOPED_TRACE(std::string(FamilyName(family)) + " " + Describe(i, source, c.dstW, c.dstH));
            const std::uint32_t dstW = AtLeastTwo(c.dstW), dstH = AtLeastTwo(c.dstH);
            // A copy of the source's buffer taken before the call shows afterwards that the resize
            // wrote nothing into its input.
            const Bytes before = BufferBytes(source);
            RecordPtr result(ResizeBilinear(&source, c.dstW, c.dstH));
            ASSERT_NE(result, nullptr);
            ExpectOutputRecord(*result, dstW, dstH, ReferenceResolution(source.resolution, source.width, dstW));
            const Bytes expected = ReferenceBilinear(source, dstW, dstH);
            ASSERT_EQ(BufferBytes(*result), expected);
            EXPECT_EQ(BufferBytes(source), before);
            if (i % 10 == 0) {  // the public per-pixel sampler agrees too
                // The sample lies in the last row, a third of the way across. For a 10 x 5 output
                // that is x = 3, y = 4, and its bytes start at 3 * (4 * 10 + 3) = 129.
                const std::uint32_t x = dstW / 3, y = dstH - 1;
                const RgbTriple pixel = SampleBilinear(&source, x, y, dstW, dstH);
                const std::size_t at = 3 * (std::size_t{y} * dstW + x);
                EXPECT_EQ(pixel, (RgbTriple{expected[at], expected[at + 1], expected[at + 2]}));
            }
        }
    }
}

// Both resizes work on 24-bit rows, so their references take a Rows24 made from the source and not
// the record itself. The same 400 seeded cases run for each operation and family.
TEST(ResizeNearestAndFixed, MatchTheirDefinitionsOnRandomRecords) {
    struct Operation {
        const char* name;
        Resize resize;
        Bytes (*reference)(const Rows24&, std::uint32_t, std::uint32_t);
    };
    const Operation operations[] = {{"nearest", ResizeNearest, ReferenceNearest},
                                    {"fixed", ResizeBilinearFixed, ReferenceFixed}};
    const std::vector<std::int32_t> formats = {kFormatRgb,        kFormat24BitOther, kFormatGray,
                                               kFormatBlackWhite, kFormatIndexed,    kFormatRgb};
    for (const Operation& operation : operations)
        for (InstructionSet family : kEveryFamily) {
            FamilyLimit limit(family);
            std::mt19937 random(7);
            for (int i = 0; i < 400; ++i) {
                RandomSource c = MakeRandomSource(random, formats, i);
                const BitmapData& source = *c.record;
                SCOPED_TRACE(std::string(operation.name) + " " + FamilyName(family) + " " +
                             Describe(i, source, c.dstW, c.dstH));
                const std::uint32_t dstW = AtLeastTwo(c.dstW), dstH = AtLeastTwo(c.dstH);
                const Bytes before = BufferBytes(source);
                RecordPtr result(operation.resize(&source, c.dstW, c.dstH));
                // This is checked before the result is looked at, so a refused source must be left
                // unchanged too.
                EXPECT_EQ(BufferBytes(source), before);
                const std::optional<Rows24> rows = Rows24Of(source);
                if (!rows) {  // an indexed source that its conversion refuses
                    EXPECT_EQ(result, nullptr);
                    continue;
                }
                ASSERT_NE(result, nullptr);
                ExpectOutputRecord(*result, dstW, dstH, ReferenceResolution(source.resolution, source.width, dstW));
                ASSERT_EQ(BufferBytes(*result), operation.reference(*rows, dstW, dstH));
            }
        }
}

// ---- The examples of resampling.h --------------------------------------------------

TEST(Resize, DocumentedCases) {
    // width and height are what the call is given; dstW and dstH are what the record must have.
    // expected therefore holds dstW * dstH values, not width * height.
    struct Case {
        const char* name;
        Resize resize;
        std::uint32_t srcW, srcH;
        Bytes source;  // one value per pixel, all three bytes equal
        std::uint32_t width, height;
        std::uint32_t dstW, dstH;
        Bytes expected;  // one value per output pixel
    };
    const Bytes square = {10, 20, 30, 40};
    const Bytes white(4, 255);
    // The values show how each resize places its columns. Nearest takes column x * srcW / dstW
    // rounded down, so 3 columns to 2 read columns 0 and 1. Bilinear maps edge to edge: of 4
    // columns, x = 1 lies a third of the way from 10 to 20, and 13.3 truncates to 13. Fixed steps
    // by srcW / dstW: x = 1 lies at 0.5 and gives 15, while x = 3 lies at 1.5, has no right
    // neighbour and stays 20.
    const Case cases[] = {
        {"bilinear 0 x 1 gives 2 x 2", ResizeBilinear, 2, 2, square, 0, 1, 2, 2, square},
        {"nearest 1 x 0 gives 2 x 2", ResizeNearest, 2, 2, square, 1, 0, 2, 2, square},
        {"fixed 0 x 0 gives 2 x 2", ResizeBilinearFixed, 2, 2, square, 0, 0, 2, 2, square},
        {"nearest to 4 x 2", ResizeNearest, 2, 2, square, 4, 2, 4, 2, {10, 10, 20, 20, 30, 30, 40, 40}},
        {"nearest 4 x 4 to 2 x 2",
         ResizeNearest,
         4,
         4,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         2,
         2,
         2,
         2,
         {1, 3, 9, 11}},
        {"nearest 3-pixel row to 2 columns", ResizeNearest, 3, 1, {1, 2, 3}, 2, 2, 2, 2, {1, 2, 1, 2}},
        {"bilinear to 3 x 3", ResizeBilinear, 2, 2, square, 3, 3, 3, 3, {10, 15, 20, 20, 25, 30, 30, 35, 40}},
        {"bilinear to 4 x 2 truncates", ResizeBilinear, 2, 2, square, 4, 2, 4, 2, {10, 13, 16, 20, 30, 33, 36, 40}},
        {"bilinear white to 2 x 8: row 3 is 254",
         ResizeBilinear,
         2,
         2,
         white,
         2,
         8,
         2,
         8,
         {255, 255, 255, 255, 255, 255, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"fixed to 4 x 2: the right edge keeps its own colour",
         ResizeBilinearFixed,
         2,
         2,
         square,
         4,
         2,
         4,
         2,
         {10, 15, 20, 20, 30, 35, 40, 40}},
        {"fixed to 2 x 4", ResizeBilinearFixed, 2, 2, square, 2, 4, 2, 4, {10, 20, 20, 30, 30, 40, 30, 40}},
    };
    for (InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(FamilyName(family)) + " " + c.name);
            RecordPtr source = EqualBytesSource(c.srcW, c.srcH, c.source);
            RecordPtr result(c.resize(source.get(), c.width, c.height));
            ASSERT_NE(result, nullptr);
            // EqualBytesSource passes no resolution, so the 300 here has to match the default of
            // MakeRecord. If that default changes, this line must follow.
            ExpectOutputRecord(*result, c.dstW, c.dstH, ReferenceResolution(300, c.srcW, c.dstW));
            EXPECT_EQ(BufferBytes(*result), Triples(c.expected));
        }
    }
}

// The middle column blends 0 and 255 to 127.5, which truncates to 127. The source has a single
// row, so both output rows must come from it without a read below it.
TEST(ResizeBilinear, BlackAndWhiteSourceBlendsTheLevels) {
    RecordPtr source(MakeRecord(kFormatBlackWhite, 2, 1));
    source->pixels[0] = 0x40;  // first pixel clear, second set
    RecordPtr result(ResizeBilinear(source.get(), 3, 2));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(BufferBytes(*result), Triples({0, 127, 255, 0, 127, 255}));
}

TEST(Resize, ResolutionFollowsTheWidthRatio) {
    struct Case {
        std::uint32_t resolution, srcW, srcH, width, height, expected;
    };
    // The result is resolution * output width / source width, unsigned and in that order. For 200
    // from 3 columns to 2, 400 / 3 gives 133, while dividing first would give 66 * 2 = 132. In the
    // last case 2^28 * 32 is 2^33, which leaves 0 in 32 bits before the division.
    const Case cases[] = {
        {300, 600, 4, 300, 4, 150},             // half the width, the same height: half the resolution
        {200, 3, 2, 1, 9, 133},                 // width raised to 2; the height plays no part
        {300, 4, 4, 4, 100, 300},               //
        {0x40000000, 1, 2, 2, 2, 0x80000000u},  // a quotient beyond 2^31 - 1
        {0x10000000, 2, 2, 32, 2, 0},           // the product wraps to 0
    };
    for (Resize resize : {ResizeBilinear, ResizeNearest, ResizeBilinearFixed})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.resolution) + " " + std::to_string(c.srcW) + " to " +
                         std::to_string(c.width));
            RecordPtr source(MakeFilledRecord(kFormatGray, c.srcW, c.srcH, 50, 0, c.resolution));
            RecordPtr result(resize(source.get(), c.width, c.height));
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->Resolution(), c.expected);
        }
}

// ---- Refusals --------------------------------------------------------------------------

TEST(Resize, RefusesSourcesWithoutAnImage) {
    for (Resize resize : {ResizeBilinear, ResizeNearest, ResizeBilinearFixed}) {
        EXPECT_EQ(resize(nullptr, 4, 4), nullptr);
        // The geometry is consistent, with a stride of 12 for 4 pixels of 3 bytes, so the buffer
        // that was never set is the one reason left to refuse.
        BitmapData noBuffer;
        noBuffer.format = kFormatRgb;
        noBuffer.width = 4;
        noBuffer.height = 2;
        noBuffer.stride = 12;
        EXPECT_EQ(resize(&noBuffer, 4, 4), nullptr);
        RecordPtr noWidth(MakeRecord(kFormatRgb, 0, 3, 4));
        EXPECT_EQ(resize(noWidth.get(), 4, 4), nullptr);
        RecordPtr noHeight(MakeRecord(kFormatRgb, 3, 0, 9));
        EXPECT_EQ(resize(noHeight.get(), 4, 4), nullptr);
        // Four pixels need 12 bytes, so a stride of 11 is one byte short, the closest case to the
        // limit.
        RecordPtr shortStride(MakeRecord(kFormatRgb, 4, 3, 11));
        EXPECT_EQ(resize(shortStride.get(), 4, 4), nullptr);
    }
    // Nine 1-bit pixels need 2 bytes a row. The stride of 1 would be enough for 8.
    RecordPtr shortBitRows(MakeRecord(kFormatBlackWhite, 9, 3, 1));
    EXPECT_EQ(ResizeBilinear(shortBitRows.get(), 4, 4), nullptr);
    // For these formats the resizes differ on purpose: nearest and fixed return null, while
    // bilinear succeeds with 3 * 3 black pixels, 27 zero bytes.
    for (std::int32_t format : {-1, 0, 1, 2, 7, 9}) {
        RecordPtr unread(MakeFilledRecord(format, 4, 4, 90, 16));
        EXPECT_EQ(ResizeNearest(unread.get(), 3, 3), nullptr) << format;
        EXPECT_EQ(ResizeBilinearFixed(unread.get(), 3, 3), nullptr) << format;
        RecordPtr black(ResizeBilinear(unread.get(), 3, 3));  // read as black
        ASSERT_NE(black, nullptr) << format;
        EXPECT_EQ(BufferBytes(*black), Bytes(27, 0));
    }
}

TEST(Resize, RefusesOutputsTooLargeWithoutAllocating) {
    struct Case {
        Resize resize;
        std::uint32_t width, height;
    };
    // At width 65536 a height of 21845 would still fit, with 4294901760 bytes, so 21846 is the
    // first height refused. The 2^24 cases need only about 100 million bytes, so it is the fixed
    // resize's own limit that must stop them: 256 * 2^24 is exactly 2^32.
    const Case cases[] = {
        {ResizeBilinear, 65536, 21846},  // 65536 * 21846 * 3 > 2^32 - 1
        {ResizeNearest, 0xFFFFFFFFu, 2},    {ResizeBilinearFixed, 65536, 21846},
        {ResizeBilinearFixed, 1u << 24, 2},  // 256 * width would not fit in 32 bits
        {ResizeBilinearFixed, 2, 1u << 24},
    };
    RecordPtr source(MakeFilledRecord(kFormatRgb, 3, 3, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The count is taken before the fault is armed and compared after it is disarmed, so both
        // readings are made under the same conditions.
        const std::int64_t before = LiveBlocks();
        FailNthAllocation(1);  // an allocation attempt would show as a fired fault
        EXPECT_EQ(c.resize(source.get(), c.width, c.height), nullptr);
        EXPECT_FALSE(AllocationFaultFired());
        FailNthAllocation(0);
        EXPECT_EQ(LiveBlocks(), before);
    }
    // 2^24 - 1 is accepted: the record is allocated (here refused by the fault).
    FailNthAllocation(1);
    EXPECT_EQ(ResizeBilinearFixed(source.get(), (1u << 24) - 1, 2), nullptr);
    // A null result alone would look the same as a refusal. The fired fault proves that the size
    // check let 2^24 - 1 through, since 256 * (2^24 - 1) still fits in 32 bits, and it spares the
    // test the large buffer.
    EXPECT_TRUE(AllocationFaultFired());
    FailNthAllocation(0);
}

// Filling with 2 while count is 1 puts each pixel out of the palette's declared range. Nearest and
// fixed convert the source first and inherit that refusal; bilinear reads the pixels directly and
// does not.
TEST(ResizeNearestAndFixed, IndexedSourcesFollowTheirConversion) {
    RecordPtr source(MakeFilledRecord(kFormatIndexed, 3, 3, 2));
    source->palette.count = 1;  // index 2 is greater than count
    EXPECT_EQ(ResizeNearest(source.get(), 5, 5), nullptr);
    EXPECT_EQ(ResizeBilinearFixed(source.get(), 5, 5), nullptr);
    RecordPtr blended(ResizeBilinear(source.get(), 5, 5));  // the readers ignore count
    EXPECT_NE(blended, nullptr);
}

// ---- Allocation failures -----------------------------------------------------------------

TEST(Resize, EveryAllocationFailureGivesNullAndLeaksNothing) {
    struct Operation {
        const char* name;
        Resize resize;
    };
    const Operation operations[] = {{"bilinear", ResizeBilinear},
                                    {"nearest", ResizeNearest},
                                    {"fixed", ResizeBilinearFixed}};
    for (const Operation& operation : operations)
        for (std::int32_t format : {kFormatRgb, kFormatGray, kFormatBlackWhite, kFormatIndexed, kFormat24BitOther}) {
            RecordPtr source(MakeFilledRecord(format, 9, 7, 0xA5));
            // The fill value 0xA5 is 165, so count must be at least that for the indexed source to
            // be converted. Otherwise nearest and fixed would return null with no fault fired, and
            // the loop below would take that for a failure.
            source->palette.count = 255;
            // Each pass fails one allocation later than the pass before, so every allocation of
            // the resize fails once. The loop has no bound of its own and ends at the first n that
            // the resize never reaches.
            for (std::uint32_t n = 1;; ++n) {
                SCOPED_TRACE(std::string(operation.name) + " format " + std::to_string(format) + " allocation " +
                             std::to_string(n));
                const std::int64_t before = LiveBlocks();
                FailNthAllocation(n);
                RecordPtr result(operation.resize(source.get(), 13, 5));
                // The flag is read before the disarming call, so it describes this resize alone.
                const bool fired = AllocationFaultFired();
                FailNthAllocation(0);
                if (!fired) {
                    ASSERT_NE(result, nullptr);
                    // A resize that makes two allocations fires at n = 1 and n = 2 and completes
                    // at n = 3. A smaller n here would mean that some allocation escaped the fault
                    // counter.
                    EXPECT_GE(n, 3u);  // at least the record and its buffer
                    break;
                }
                EXPECT_EQ(result, nullptr);
                // The count is compared only when the resize failed. After a success the result
                // itself is still alive and would raise it.
                EXPECT_EQ(LiveBlocks(), before);
            }
        }
}
