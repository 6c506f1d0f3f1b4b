// toRGB and its converters against a per-pixel reference through the
// readers, small cases of each rule, refusals and every allocation failure.
#include "imageops/rgb_conversion.h"
#include "lua_engine/engine.h"
#include "platform/allocation_faults.h"
#include "platform/platform.h"
#include "support/kernel_families.h"
#include "support/records.h"
#include "support/resample_reference.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

using platform::testing::AllocationFaultFired;
using platform::testing::FailNthAllocation;
using platform::testing::LiveBlocks;
using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

namespace {

// Holds for results from gray, 1-bit and indexed sources, whose rows are packed anew. RGB sources
// keep their own stride and are checked separately. Pixel bytes are left to the caller, which
// compares them with BufferBytes.
void ExpectConvertedRecord(const BitmapData& result, const BitmapData& source) {
    EXPECT_EQ(result.Width(), source.width);
    EXPECT_EQ(result.Height(), source.height);
    // Source padding must not survive: a gray record of width 5 and stride 8 gives a stride of 15,
    // not 24.
    EXPECT_EQ(result.Stride(), 3 * source.width);
    EXPECT_EQ(result.Format(), kFormatRgb);
    EXPECT_EQ(result.Resolution(), source.resolution);
    EXPECT_EQ(result.GetPalette()->count, 0u);
    EXPECT_EQ(result.GetPalette()->entries[0], RgbTriple{});
    EXPECT_EQ(result.PaletteWord(), 0u);
}

}  // namespace

// The reference decides both the bytes and whether a conversion may succeed at all, so accepted
// and refused records run through the same loop.
TEST(ToRgb, ConvertersMatchThePerPixelReferenceOnRandomRecords) {
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        Engine engine;
        // Seeded inside the family loop, so each family converts the same sequence of records and
        // a failing case number means the same record in each.
        std::mt19937 random(6);
        std::uniform_int_distribution<std::uint32_t> size(1, 70);
        std::uniform_int_distribution<std::uint32_t> padding(0, 5);
        std::uniform_int_distribution<std::uint32_t> resolution(1, 1200);
        const std::int32_t formats[] = {kFormatGray, kFormatBlackWhite, kFormatIndexed};
        for (int i = 0; i < 450; ++i) {
            const std::int32_t format = formats[i % 3];
            // Stands in for a record just long enough to have RowBytes computed from format and
            // width. The random padding of 0 to 5 bytes is then added to that minimum to form a
            // valid stride.
            BitmapData probe;
            probe.format = format;
            probe.width = size(random);
            const std::uint32_t height = size(random);
            const auto stride = static_cast<std::uint32_t>(probe.RowBytes()) + padding(random);
            RecordPtr source(MakeRecord(format, probe.width, height, stride, resolution(random)));
            FillRandom(*source, random);
            // Mostly counts that let every index through; some that stop the conversion.
            const std::uint32_t counts[] = {255, 256, 300,
                                            std::uniform_int_distribution<std::uint32_t>(0, 255)(random)};
            // Dividing by 3 first keeps the count independent of the format: cases 0 to 2 take 255
            // in each of the three formats, cases 3 to 5 take 256, and the twelve combinations
            // repeat from case 12. A count of 255 already admits index 255, because an index equal
            // to the count is accepted.
            source->palette.count = counts[(i / 3) % 4];
            // Nonzero on purpose, so that the zero expected in the result shows the word is not
            // carried over.
            source->paletteWord = 9;
            SCOPED_TRACE("case " + std::to_string(i) + " format " + std::to_string(format) + " " +
                         std::to_string(source->width) + "x" + std::to_string(height) + " stride " +
                         std::to_string(stride) + " count " + std::to_string(source->palette.count));
            const std::optional<Bytes> expected = ReferenceRgb(*source);
            // Taken before the call so that a converter writing into its source, padding included,
            // is caught.
            const Bytes sourceBefore = BufferBytes(*source);
            RecordPtr result(toRGB(engine.State(), source.get()));
            EXPECT_EQ(BufferBytes(*source), sourceBefore);
            // No value means that the reference met a pixel index above the palette count. The
            // converter must then give no record, not a partly converted one.
            if (!expected) {
                EXPECT_EQ(result, nullptr);
                continue;
            }
            ASSERT_NE(result, nullptr);
            ExpectConvertedRecord(*result, *source);
            EXPECT_EQ(BufferBytes(*result), *expected);
        }
        // Checked once per family, after refusals as well: an index out of range is refused
        // without a message to the engine.
        EXPECT_TRUE(engine.Messages().empty());
    }
}

// Spells out results by hand, independently of the reference. In the 1-bit case, pixel 0 is the
// top bit of the first byte and pixel 8 the top bit of the second, so 128, 0x80 gives white, seven
// black pixels, then white.
TEST(ToRgb, DropsPaddingReadsTheTopBitFirstAndHoldsIndicesToTheCount) {
    struct Case {
        const char* name;
        std::int32_t format;
        std::uint32_t width, height, stride, count;
        Bytes pixels;              // the whole buffer, height * stride bytes
        std::optional<Bytes> rgb;  // nullopt: null result
    };
    const Case cases[] = {
        {"gray stride 8 becomes stride 15",
         kFormatGray,
         5,
         2,
         8,
         0,
         {1, 2, 3, 4, 5, 99, 99, 99, 6, 7, 8, 9, 127, 99, 99, 99},
         Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 127, 127, 127}},
        {"black-and-white 128: first pixel white",
         kFormatBlackWhite,
         9,
         1,
         2,
         0,
         {128, 0x80},
         Bytes{255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255}},
        {"indexed count 2: indices 0, 1, 2 convert",
         kFormatIndexed,
         3,
         1,
         3,
         2,
         {0, 1, 2},
         Bytes{10, 11, 12, 20, 21, 22, 30, 31, 32}},
        {"indexed count 2: index 3 fails", kFormatIndexed, 3, 2, 3, 2, {0, 1, 2, 2, 3, 0}, std::nullopt},
        {"indexed count 0: index 0 converts", kFormatIndexed, 2, 1, 2, 0, {0, 0}, Bytes{10, 11, 12, 10, 11, 12}},
        {"indexed count 0: index 1 fails", kFormatIndexed, 2, 1, 2, 0, {0, 1}, std::nullopt},
        {"indexed: a failing index in the padding is not read",
         kFormatIndexed,
         1,
         1,
         2,
         0,
         {0, 255},
         Bytes{10, 11, 12}},
    };
    Engine engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordPtr source(MakeRecord(c.format, c.width, c.height, c.stride, 240));
        // Guards the copy below: a table row with too many bytes would write past the record's
        // buffer, and one with too few would leave part of it unset.
        ASSERT_EQ(c.pixels.size(), std::size_t{c.height} * c.stride);
        std::copy(c.pixels.begin(), c.pixels.end(), source->pixels);
        source->palette.count = c.count;
        // Entry i holds 10(i+1) and the next two values, so entry 2 is 30, 31, 32. Four entries
        // are filled whatever the count, so index 3 under count 2 has a colour and is refused
        // purely because of the count.
        for (std::uint8_t i = 0; i < 4; ++i)
            source->palette.entries[i] = RgbTriple{static_cast<std::uint8_t>(10 * (i + 1)),
                                                   static_cast<std::uint8_t>(10 * (i + 1) + 1),
                                                   static_cast<std::uint8_t>(10 * (i + 1) + 2)};
        RecordPtr result(toRGB(engine.State(), source.get()));
        if (!c.rgb) {
            EXPECT_EQ(result, nullptr);
            continue;
        }
        ASSERT_NE(result, nullptr);
        ExpectConvertedRecord(*result, *source);
        EXPECT_EQ(BufferBytes(*result), *c.rgb);
    }
    EXPECT_TRUE(engine.Messages().empty());
}

// Three RGB pixels need 9 bytes, so a stride of 13 leaves 4 padding bytes per row. The comparison
// covers the full 52 bytes, unlike the other formats, whose padding is dropped.
TEST(ToRgb, RgbSourceIsCopiedWithItsStrideAndPadding) {
    Engine engine;
    std::mt19937 random(8);
    RecordPtr source(MakeRecord(kFormatRgb, 3, 4, 13, 72));
    FillRandom(*source, random);
    // The count and the palette word are made nonzero so that the zeros expected in the copy prove
    // a reset and not a lucky default.
    source->palette.count = 5;
    source->paletteWord = 3;
    RecordPtr copy(toRGB(engine.State(), source.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->Pixels(), source->Pixels());
    EXPECT_EQ(copy->Width(), 3u);
    EXPECT_EQ(copy->Height(), 4u);
    EXPECT_EQ(copy->Stride(), 13u);
    EXPECT_EQ(copy->Format(), kFormatRgb);
    EXPECT_EQ(copy->Resolution(), 72u);
    EXPECT_EQ(copy->GetPalette()->count, 0u);
    EXPECT_EQ(copy->PaletteWord(), 0u);
    EXPECT_EQ(BufferBytes(*copy), BufferBytes(*source));
    EXPECT_TRUE(engine.Messages().empty());
}

// Goes through the refusals one cause at a time: format, null record, missing buffer, zero width,
// zero height and short stride. None of them may leave a message, which the last line checks for
// the whole test.
TEST(ToRgb, RefusesWhatItCannotConvert) {
    Engine engine;
    for (std::int32_t format : {-1, 0, 1, 2, 4, 7, 9, 100}) {
        RecordPtr source(MakeFilledRecord(format, 4, 4, 7, 16));
        EXPECT_EQ(toRGB(engine.State(), source.get()), nullptr) << format;
    }
    EXPECT_EQ(toRGB(engine.State(), nullptr), nullptr);
    for (std::int32_t format : {kFormatRgb, kFormatGray, kFormatBlackWhite, kFormatIndexed}) {
        SCOPED_TRACE(format);
        // The dimensions and stride are plausible, so the missing buffer is the reason for
        // refusal. With a nonzero width this holds for RGB too, whereas an RGB record of width 0
        // without a buffer is copied.
        BitmapData noBuffer;
        noBuffer.format = format;
        noBuffer.width = 4;
        noBuffer.height = 2;
        noBuffer.stride = 12;
        EXPECT_EQ(toRGB(engine.State(), &noBuffer), nullptr);
        if (format != kFormatRgb) {  // RGB of width 0 is copied (below)
            RecordPtr noWidth(MakeRecord(format, 0, 3, 4));
            EXPECT_EQ(toRGB(engine.State(), noWidth.get()), nullptr);
        }
        RecordPtr noHeight(MakeRecord(format, 3, 0, 12));
        EXPECT_EQ(toRGB(engine.State(), noHeight.get()), nullptr);
    }
    // Calls the converters directly, without toRGB in front, so they must make these checks
    // themselves.
    for (auto convert : {GrayToRGB, BWToRGB, IndexedToRGB}) {
        EXPECT_EQ(convert(nullptr), nullptr);
        RecordPtr shortStride(MakeRecord(kFormatGray, 16, 2, 1));  // rows of 16 or 2 bytes in 1
        // Gives the record the format that belongs to the converter under test; otherwise a format
        // mismatch could hide a missing stride check.
        shortStride->format = convert == GrayToRGB ? kFormatGray
                              : convert == BWToRGB ? kFormatBlackWhite
                                                   : kFormatIndexed;
        EXPECT_EQ(convert(shortStride.get()), nullptr);
    }
    EXPECT_TRUE(engine.Messages().empty());
}

// With width 0 the copy depends on height and stride alone, so 3 rows of 5 bytes still carry 15
// bytes. The exception is tied to the RGB format itself: format 4 is refused under the same
// conditions.
TEST(ToRgb, RgbRecordsOfWidthZeroAreCopiedWithTheirRowsAndNoOtherFormatIs) {
    struct Case {
        const char* name;
        std::int32_t format;
        std::uint32_t height, stride;
        bool withBuffer;
        bool copied;
    };
    const Case cases[] = {
        {"rgb, 3 rows of 5 bytes", kFormatRgb, 3, 5, true, true},
        {"format 4, 2 rows of 7 bytes", kFormat24BitOther, 2, 7, true, false},
        {"rgb, rows of 0 bytes", kFormatRgb, 4, 0, true, true},
        {"rgb without a buffer: zero bytes", kFormatRgb, 2, 6, false, true},
        {"format 4 without a buffer", kFormat24BitOther, 3, 2, false, false},
        {"rgb without rows", kFormatRgb, 0, 5, true, false},
        {"format 4 without rows", kFormat24BitOther, 0, 5, true, false},
        {"32-bit format 0", kFormat32BitA, 3, 5, true, false},
        {"32-bit format 2", kFormat32BitC, 3, 5, true, false},
        {"format 7", kFormatOther7, 3, 5, true, false},
        {"format -1", kFormatNone, 3, 5, true, false},
    };
    Engine engine;
    std::mt19937 random(14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordPtr source(MakeRecord(c.format, 0, c.height, c.stride, 96));
        FillRandom(*source, random);
        source->paletteWord = 7;
        if (!c.withBuffer) {
            // The pointer is cleared right after the free, so that neither toRGB nor the later
            // release of the record meets a freed block.
            FreeBuffer(source->pixels);
            source->pixels = nullptr;
        }
        RecordPtr copy(toRGB(engine.State(), source.get()));
        if (!c.copied) {
            EXPECT_EQ(copy, nullptr);
            continue;
        }
        ASSERT_NE(copy, nullptr);
        // Required even where height times stride is 0, as in the case of 4 rows of 0 bytes, and
        // where the source had no buffer.
        ASSERT_NE(copy->Pixels(), nullptr);
        EXPECT_NE(copy->Pixels(), source->Pixels());
        EXPECT_EQ(copy->Width(), 0u);
        EXPECT_EQ(copy->Height(), c.height);
        EXPECT_EQ(copy->Stride(), c.stride);
        EXPECT_EQ(copy->Format(), c.format);
        EXPECT_EQ(copy->Resolution(), 96u);
        EXPECT_EQ(copy->GetPalette()->count, 0u);
        EXPECT_EQ(copy->PaletteWord(), 0u);
        // A source without a buffer gives zeros of the claimed size: 2 rows of 6 bytes become 12
        // zero bytes.
        const Bytes expected = c.withBuffer ? BufferBytes(*source) : Bytes(std::size_t{c.height} * c.stride, 0);
        EXPECT_EQ(BufferBytes(*copy), expected);
    }
    EXPECT_TRUE(engine.Messages().empty());
}

// Losing the record itself is silent, while losing its pixels posts the memory message under the
// name toRGB.
TEST(ToRgb, WidthZeroCopyFailuresAreReportedAsForEveryCopy) {
    {
        RecordPtr source(MakeRecord(kFormatRgb, 0, 4, 9));
        for (std::uint32_t n : {1u, 2u}) {  // the copy's record, then its pixels
            SCOPED_TRACE("allocation " + std::to_string(n));
            Engine engine;
            const std::int64_t before = LiveBlocks();
            FailNthAllocation(n);
            EXPECT_EQ(toRGB(engine.State(), source.get()), nullptr);
            // Must be read before the hook is disarmed, since FailNthAllocation(0) also clears
            // this flag.
            EXPECT_TRUE(AllocationFaultFired());
            FailNthAllocation(0);
            EXPECT_EQ(LiveBlocks(), before);
            EXPECT_EQ(engine.Messages(), n == 2 ? Strings{"toRGB:FAIL - Memory full"} : Strings{});
        }
    }
}

// The product is 4295098368, which would wrap to 131072 in 32 bits and yield a far too small
// buffer. One row fewer gives 4294901760, which still fits.
TEST(ToRgb, RefusesOutputsThatDoNotFitIn32Bits) {
    Engine engine;
    // 65536 x 21846 x 3 is just above 2^32 - 1; the claimed rows are never read.
    for (std::int32_t format : {kFormatGray, kFormatBlackWhite, kFormatIndexed}) {
        // The real buffer is a single byte and the sizes are overwritten afterwards, so the
        // refusal has to come before a row is touched. The stride of 65536 is long enough for each
        // format, which rules out the short-stride refusal.
        RecordPtr source(MakeRecord(format, 1, 1, 1));
        source->width = 65536;
        source->height = 21846;
        source->stride = 65536;
        const std::int64_t before = LiveBlocks();
        EXPECT_EQ(toRGB(engine.State(), source.get()), nullptr) << format;
        EXPECT_EQ(LiveBlocks(), before);
    }
}

TEST(ToRgb, EveryAllocationFailureGivesNullAndLeaksNothing) {
    struct Case {
        std::int32_t format;
        Strings messageOfCopyFailure;
    };
    const Case cases[] = {
        {kFormatRgb, {"toRGB:FAIL - Memory full"}}, {kFormatGray, {}}, {kFormatBlackWhite, {}}, {kFormatIndexed, {}}};
    for (const Case& c : cases) {
        // Keep this image small. Each failed allocation is expected to give null here, but large
        // indexed images also allocate an optional pair table whose loss is tolerated.
        RecordPtr source(MakeFilledRecord(c.format, 7, 5, 1));
        // Indices 0 and 1 pass with this count, which the indexed source needs for its final run
        // without a fault to succeed.
        source->palette.count = 1;
        // Has no fixed bound: n rises until a run finishes before the armed allocation is reached,
        // so added allocations are covered without changing the test.
        for (std::uint32_t n = 1;; ++n) {
            SCOPED_TRACE("format " + std::to_string(c.format) + " allocation " + std::to_string(n));
            Engine engine;
            const std::int64_t before = LiveBlocks();
            FailNthAllocation(n);
            RecordPtr result(toRGB(engine.State(), source.get()));
            const bool fired = AllocationFaultFired();
            FailNthAllocation(0);
            if (!fired) {
                EXPECT_NE(result, nullptr);
                EXPECT_GE(n, 3u);  // the record and its buffer
                break;
            }
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(LiveBlocks(), before);
            // The pixel copy of the RGB path is its second allocation.
            EXPECT_EQ(engine.Messages(), n == 2 ? c.messageOfCopyFailure : Strings{});
        }
    }
}

TEST(ToRgb, LargeIndexedImagesMatchTheReferenceAlsoWithoutTheirPairTable) {
    // Over a million pixels: converted through the table of index pairs, the
    // third allocation after the record and its buffer. Without it, pixel by pixel.
    std::mt19937 random(12);
    // The odd width of 1029 leaves one pixel over when a row is split into pairs, and the stride
    // adds 2 padding bytes.
    RecordPtr source(MakeRecord(kFormatIndexed, 1029, 1021, 1031));
    FillRandom(*source, random);
    for (std::size_t i = 0; i < std::size_t{1021} * 1031; ++i) source->pixels[i] %= 200;  // indices 0..199
    // The largest index present equals the count, so the limit is met but not passed.
    source->palette.count = 199;
    const std::optional<Bytes> expected = ReferenceRgb(*source);
    ASSERT_TRUE(expected.has_value());
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        RecordPtr result(IndexedToRGB(source.get()));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(BufferBytes(*result), *expected);
    }
    // Zero arms nothing and serves as the plain run; 1 and 2 must fail, and 3 must still give the
    // same bytes.
    for (std::uint32_t n = 0; n <= 3; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        const std::int64_t before = LiveBlocks();
        FailNthAllocation(n);
        RecordPtr result(IndexedToRGB(source.get()));
        // Also proves that a third allocation takes place. If the table were no longer used at
        // this image size, n = 3 would not fire and this line would fail.
        EXPECT_EQ(AllocationFaultFired(), n != 0);
        FailNthAllocation(0);
        if (n == 1 || n == 2) {  // the record, the buffer
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(LiveBlocks(), before);
            continue;
        }
        ASSERT_NE(result, nullptr);
        // The record and its buffer are what may remain, so the pair table must be released before
        // the converter returns.
        EXPECT_EQ(LiveBlocks(), before + 2);
        EXPECT_EQ(BufferBytes(*result), *expected);
    }
    // Being the odd pixel at the end of its row, it has no partner there, so this also tests the
    // index check outside complete pairs.
    source->pixels[1020 * 1031 + 1028] = 200;  // the image's last pixel, greater than count
    RecordPtr refused(IndexedToRGB(source.get()));
    EXPECT_EQ(refused, nullptr);
}
