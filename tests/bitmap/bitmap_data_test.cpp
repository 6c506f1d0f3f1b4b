// The bitmap record: construction, queries, Init, copy, memory, readers.
#include "bitmap/bitmap_data.h"
#include "platform/allocation_faults.h"
#include "platform/platform.h"
#include "support/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using platform::testing::FailNthAllocation;
using platform::testing::LiveBlocks;

// A fresh record has format code -1, which has no bit depth, so Bpp() gives 0. Reading the last
// palette entry, 255, shows that the table is cleared to its end and not just up to its count.
TEST(BitmapData, NewRecordIsEmpty) {
    RecordPtr record(new BitmapData);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Format(), -1);
    EXPECT_EQ(record->Bpp(), 0u);
    EXPECT_EQ(record->Resolution(), 300u);
    EXPECT_EQ(record->Pixels(), nullptr);
    // Padding() counts one more than the unused bytes, so a record without rows gives 0 - 0 + 1 =
    // 1, not 0.
    EXPECT_EQ(record->Padding(), 1u);
    EXPECT_EQ(record->GetPalette()->count, 0u);
    EXPECT_EQ(*record->GetPalette()->Entry(255), RgbTriple{});
    EXPECT_EQ(record->PaletteWord(), 0u);
}

// The format field is set directly, without Init, because Bpp() depends on the code alone. Codes
// without a known depth, negative ones included, must give 0 and not fail.
TEST(BitmapData, BppFollowsTheFormatCode) {
    const std::pair<std::int32_t, std::uint32_t> cases[] = {{0, 32}, {1, 32}, {2, 32}, {3, 24}, {4, 24}, {5, 8},
                                                            {6, 1},  {7, 0},  {8, 8},  {9, 0},  {-1, 0}, {-7, 0}};
    for (auto [format, bpp] : cases) {
        BitmapData record;
        record.format = format;
        EXPECT_EQ(record.Bpp(), bpp) << "format " << format;
    }
}

// The result is stride - row bytes + 1 in unsigned 32-bit arithmetic. Ten 24-bit pixels take 30
// bytes: stride 32 gives 3, stride 30 gives 1, and stride 28 gives -1, which wraps to 4294967295.
// The ten 1-bit pixels count as one whole byte, rounded down, so stride 4 gives 4 - 1 + 1 = 4.
TEST(BitmapData, PaddingCountsUnusedRowBytesPlusOneAndWraps) {
    struct Case {
        std::int32_t format;
        std::uint32_t width, stride, padding;
    };
    for (const Case& c : {Case{3, 10, 32, 3}, Case{3, 10, 30, 1}, Case{6, 10, 4, 4}, Case{3, 10, 28, 4294967295u}}) {
        BitmapData record;
        record.format = c.format;
        record.width = c.width;
        record.stride = c.stride;
        EXPECT_EQ(record.Padding(), c.padding) << c.format << " " << c.width << " " << c.stride;
    }
}

// Three conditions must hold together for Init to take the palette: the indexed format 8, a
// non-null pointer and a count above 0. Each of the last three cases breaks just one of them, and
// then the count, the palette word and the entries must all read as zero.
TEST(BitmapData, InitKeepsThePaletteOnlyForIndexedRecordsWithEntries) {
    const Palette full = SixteenEntryPalette();
    Palette empty = full;
    empty.count = 0;
    struct Case {
        std::int32_t format;
        const Palette* palette;
        bool kept;
    };
    for (const Case& c :
         {Case{8, &full, true}, Case{8, &empty, false}, Case{5, &full, false}, Case{8, nullptr, false}}) {
        RecordPtr record(new BitmapData);
        record->Init(nullptr, 4, 2, 4, 200, c.format, 77, c.palette);
        EXPECT_EQ(record->Width(), 4u);
        EXPECT_EQ(record->Resolution(), 200u);
        EXPECT_EQ(record->Format(), c.format);
        EXPECT_EQ(record->PaletteWord(), c.kept ? 77u : 0u);
        EXPECT_EQ(record->GetPalette()->count, c.kept ? 16u : 0u);
        // Entry 200 lies past the 16 entries in use, so the table is compared beyond its count
        // too.
        EXPECT_EQ(*record->GetPalette()->Entry(200), c.kept ? full.entries[200] : RgbTriple{});
    }
}

// The same palette data is set on both sources, so the format alone decides whether the copy keeps
// it.
TEST(BitmapData, CopyIsDeepAndKeepsThePaletteOnlyWhenIndexed) {
    std::mt19937 random(7);
    for (std::int32_t format : {kFormatIndexed, kFormatRgb}) {
        SCOPED_TRACE(format);
        RecordPtr source(MakeRecord(format, 5, 3, 24, 150));
        FillRandom(*source, random);  // padding bytes included
        source->palette.count = 16;
        source->paletteWord = 9;
        RecordPtr copy(new BitmapData(*source));
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy->Pixels(), source->Pixels());
        EXPECT_EQ(copy->Stride(), 24u);
        EXPECT_EQ(copy->Resolution(), 150u);
        EXPECT_EQ(BufferBytes(*copy), BufferBytes(*source));
        const bool indexed = format == kFormatIndexed;
        EXPECT_EQ(copy->GetPalette()->count, indexed ? 16u : 0u);
        EXPECT_EQ(copy->PaletteWord(), indexed ? 9u : 0u);
        // The comparison has to succeed for the indexed source and fail for the RGB one, so the
        // source's table must hold something that an emptied table does not.
        EXPECT_EQ(std::memcmp(copy->GetPalette()->entries, source->palette.entries, sizeof(Palette::entries)) == 0,
                  indexed);
        // The bytes are saved before the source is freed. If the copy shared the source's buffer,
        // the last check would read released memory.
        const std::vector<std::uint8_t> bytes = BufferBytes(*source);
        source.reset();
        EXPECT_EQ(BufferBytes(*copy), bytes);
    }
}

// The source describes 4 x 2 gray pixels but has a null buffer. The copy must still allocate
// stride * height = 8 bytes and must not read from the null pointer.
TEST(BitmapData, CopyOfARecordWithoutBufferIsZeroFilled) {
    BitmapData source;
    source.format = kFormatGray;
    source.width = source.stride = 4;
    source.height = 2;
    RecordPtr copy(new BitmapData(source));
    EXPECT_EQ(BufferBytes(*copy), std::vector<std::uint8_t>(8, 0));
}

// The two failures surface differently: a failed record allocation makes the new expression yield
// null, while a failed pixel buffer inside the copy constructor throws. Callers have to handle
// both.
TEST(BitmapData, AllocationFailuresYieldNullOrTheMemoryFullException) {
    const std::int64_t before = LiveBlocks();
    FailNthAllocation(1);
    EXPECT_EQ(new BitmapData, nullptr);

    RecordPtr source(MakeFilledRecord(kFormatGray, 8, 8, 1));
    // Counting starts at this call, so the two blocks of the source, allocated just before, do not
    // use up the count.
    FailNthAllocation(2);  // the copy's record succeeds, its pixel buffer fails
    const char* caught = nullptr;
    try {
        // The delete matters only if nothing is thrown. When the constructor throws, the language
        // hands the record's memory back through the matching operator delete, and the outer
        // delete is never reached.
        delete new BitmapData(*source);
    } catch (char* text) {
        caught = text;
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_STREQ(caught, "memory full");
    // The source has to go first, or its own blocks would still be counted against the starting
    // value.
    source.reset();
    EXPECT_EQ(LiveBlocks(), before);  // the copy's record memory went back
}

// The product of stride and height is 18446744065119617025, close to 2^64. Computed in 32 bits it
// would wrap to 1, and a one-byte buffer would pass for a huge image, so the size has to be
// checked before it is narrowed.
TEST(BitmapData, CopyRefusesAByteCountBeyondMemory) {
    BitmapData huge;
    huge.format = kFormatGray;
    huge.width = huge.stride = 0xFFFFFFFFu;
    huge.height = 0xFFFFFFFFu;
    // Beyond a 32-bit address space, and beyond what any 64-bit system gives.
    EXPECT_THROW(delete new BitmapData(huge), char*);
}

// The full-strength primaries give 77, 149 and 29, which add up to 255, so white stays 255. The
// (1, 1, 1) case shows that the rounding applies to the sum: each share alone is below 1 and would
// be cut to 0.
TEST(Luma, WeightsAndRounding) {
    struct Case {
        std::uint8_t r, g, b, gray;
    };
    for (const Case& c :
         {Case{255, 0, 0, 77}, Case{0, 255, 0, 149}, Case{0, 0, 255, 29}, Case{1, 1, 1, 1}, Case{128, 128, 128, 128},
          Case{200, 100, 50, 124}, Case{255, 255, 255, 255}, Case{0, 0, 0, 0}})
        EXPECT_EQ(Luma(c.r, c.g, c.b), c.gray) << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

TEST(PixelReaders, BlackWhiteBitsAreMostSignificantFirst) {
    RecordPtr record(MakeRecord(kFormatBlackWhite, 16, 1));
    record->pixels[0] = 0x80;
    record->pixels[1] = 0x01;
    for (std::uint32_t x = 0; x < 16; ++x) {
        const std::uint8_t expected = (x == 0 || x == 15) ? 255 : 0;
        // GetBit gives 0 or 1 where the channel readers give 0 or 255, hence the division by 255.
        EXPECT_EQ(record->GetBit(x, 0), expected / 255) << x;
        EXPECT_EQ(record->GetGray(x, 0), expected) << x;
        EXPECT_EQ(record->GetRed(x, 0), expected) << x;
        EXPECT_EQ(record->GetBlue(x, 0), expected) << x;
    }
}

TEST(PixelReaders, ChannelsOfEachFormat) {
    RecordPtr gray(MakeFilledRecord(kFormatGray, 2, 2, 77));
    RecordPtr indexed(MakeFilledRecord(kFormatIndexed, 2, 2, 2));
    // The pixels were filled with the value 2, so each of them refers to this entry.
    indexed->palette.entries[2] = RgbTriple{10, 20, 30};  // count 0: not consulted
    RecordPtr rgb(MakeRecord(kFormatRgb, 2, 2, 8));
    const std::uint8_t pixel[] = {200, 100, 50};
    // Two pixels use 6 of the 8 bytes in a row, so row 1 starts at byte 8 and its second pixel at
    // 8 + 3 = 11. The three bytes are red, green and blue in that order.
    std::memcpy(rgb->pixels + 8 + 3, pixel, 3);  // pixel (1, 1)
    // This format has 24 bits per pixel like RGB, yet the readers return 0 for it although the
    // buffer holds 99.
    RecordPtr other(MakeFilledRecord(kFormat24BitOther, 2, 2, 99));
    struct Case {
        const BitmapData* record;
        std::uint32_t x, y;
        std::uint8_t red, green, blue, gray;
    };
    for (const Case& c : {Case{gray.get(), 1, 1, 77, 77, 77, 77}, Case{indexed.get(), 0, 1, 10, 20, 30, 18},
                          Case{rgb.get(), 1, 1, 200, 100, 50, 124}, Case{other.get(), 1, 1, 0, 0, 0, 0}}) {
        SCOPED_TRACE(c.record->Format());
        EXPECT_EQ(c.record->GetRed(c.x, c.y), c.red);
        EXPECT_EQ(c.record->GetGreen(c.x, c.y), c.green);
        EXPECT_EQ(c.record->GetBlue(c.x, c.y), c.blue);
        EXPECT_EQ(c.record->GetGray(c.x, c.y), c.gray);
    }
}
