// The record rotations and flips: fields of the new record, pixels against
// the per-pixel reference, palettes, refusals, Rotate's angles and message,
// padded sources, and every out-of-memory path.
#include "imageops/bitmap_rotation.h"
#include "imageops/image_transform.h"
#include "platform/allocation_faults.h"
#include "platform/platform.h"
#include "support/records.h"
#include "support/transform_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using imageops::Mapping;
using platform::testing::AllocationFaultFired;
using platform::testing::FailNthAllocation;
using platform::testing::LiveBlocks;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The source's rows without their padding.
Bytes PackedRows(const BitmapData& source) {
    // The packed row length can be less than the stride: RGB 5 pixels wide packs to 15 bytes even
    // where the stride is 20.
    const std::size_t rowBytes = source.RowBytes();
    Bytes packed;
    for (std::uint32_t y = 0; y < source.Height(); ++y) {
        // The widening comes before the multiplication, so the row offset is not worked out in 32
        // bits, where a large height times stride would wrap.
        const std::uint8_t* row = source.Pixels() + static_cast<std::size_t>(y) * source.Stride();
        packed.insert(packed.end(), row, row + rowBytes);
    }
    return packed;
}

// The new buffer a record operation must give: the reference mapping of the
// packed source rows into a zero-filled buffer.
Bytes ExpectedPixels(const BitmapData& source, Mapping mapping) {
    const Bytes packed = PackedRows(source);
    // The size depends on the mapping as well as the image: black-and-white 10x3 takes 3 rows of 2
    // bytes, but 10 rows of 1 byte once turned by a quarter.
    Bytes expected(RawSize(mapping, source.Width(), source.Height(), source.Bpp()), 0);
    ReferenceTransform(mapping, source.Width(), source.Height(), source.Bpp(), packed.data(), expected.data());
    return expected;
}

bool SamePalette(const Palette& a, const Palette& b) {
    // The whole entry array is compared, not just the first count entries, so leftovers past the
    // count also make two palettes differ.
    return a.count == b.count && std::memcmp(a.entries, b.entries, sizeof a.entries) == 0;
}

}  // namespace

// The examples of bitmap_rotation.h.
TEST(BitmapRotation, DocumentedExamplesGiveTheTabledFields) {
    struct Case {
        std::int32_t format;
        std::uint32_t width, height, stride;
        const NamedTransform& operation;
        std::uint32_t newWidth, newHeight, newStride;
        std::size_t bufferBytes;
    };
    // Operations are picked by index, so the rows rely on the order of kNamedTransforms: 0 and 2
    // must be quarter turns, which swap width and height, while 1, 3 and 4 keep them. In the first
    // row the new width 50 gives 50 * 3 = 150 bytes per row, over 100 rows.
    const Case cases[] = {
        {kFormatRgb, 100, 50, 300, kNamedTransforms[0], 50, 100, 150, 100 * 150},
        {kFormatBlackWhite, 10, 3, 2, kNamedTransforms[0], 3, 10, 1, 10},
        {kFormatBlackWhite, 10, 3, 2, kNamedTransforms[1], 10, 3, 2, 6},
        {kFormatGray, 7, 5, 7, kNamedTransforms[2], 5, 7, 5, 35},
        {kFormat24BitOther, 4, 2, 12, kNamedTransforms[3], 4, 2, 12, 24},
        {kFormatIndexed, 3, 9, 3, kNamedTransforms[4], 3, 9, 3, 27},
    };
    // A fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation.recordName) + " format " + std::to_string(c.format));
        RecordPtr source(MakeRecord(c.format, c.width, c.height, c.stride, 96));
        FillRandom(*source, random);
        // Copied before the operation runs, so that the last check of the loop can show the source
        // was left unchanged.
        const Bytes before = BufferBytes(*source);
        RecordPtr result(c.operation.record(source.get()));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Width(), c.newWidth);
        EXPECT_EQ(result->Height(), c.newHeight);
        EXPECT_EQ(result->Stride(), c.newStride);
        EXPECT_EQ(result->Format(), c.format);
        EXPECT_EQ(result->Resolution(), 96u);
        EXPECT_EQ(std::size_t{result->Height()} * result->Stride(), c.bufferBytes);
        EXPECT_EQ(BufferBytes(*result), ExpectedPixels(*source, c.operation.mapping));
        EXPECT_EQ(BufferBytes(*source), before);
    }
}

TEST(BitmapRotation, EveryOperationMatchesTheReferenceOnRandomRecords) {
    std::mt19937 random(11);
    const std::int32_t formats[] = {kFormatRgb, kFormat24BitOther, kFormatGray, kFormatIndexed, kFormatBlackWhite};
    for (int i = 0; i < 120; ++i)
        for (std::int32_t format : formats)
            for (const NamedTransform& operation : kNamedTransforms) {
                // Sizes run from 0 to 69, so empty images and black-and-white widths that end
                // inside a byte are drawn too. The two declarators are evaluated in order, which
                // keeps the sequence of draws repeatable.
                const std::uint32_t width = random() % 70, height = random() % 70;
                // The probe has no pixels. It only lets RowBytes work out the packed row for this
                // format and width, because the stride must be known before the record is made.
                BitmapData probe;
                probe.format = format;
                probe.width = width;
                // Every third record has padded rows.
                const auto stride = static_cast<std::uint32_t>(probe.RowBytes() + (i % 3 == 0 ? 1 + random() % 9 : 0));
                SCOPED_TRACE(std::string(operation.recordName) + " format " + std::to_string(format) + " " +
                             std::to_string(width) + "x" + std::to_string(height) + " stride " +
                             std::to_string(stride));
                // Width 0 without padding gives stride 0, and 1 is passed in its place; against a
                // packed row of 0 bytes that is one byte of padding.
                RecordPtr source(MakeRecord(format, width, height, stride == 0 ? 1 : stride, 150));
                FillRandom(*source, random);
                const Bytes before = BufferBytes(*source);
                RecordPtr result(operation.record(source.get()));
                ASSERT_NE(result, nullptr);
                const bool quarterTurn = operation.mapping == Mapping::Rotate90 ||
                                         operation.mapping == Mapping::Rotate270;
                EXPECT_EQ(result->Width(), quarterTurn ? height : width);
                EXPECT_EQ(result->Height(), quarterTurn ? width : height);
                // The expected stride comes from the new width alone, so padding in the source
                // must not carry over into the result.
                EXPECT_EQ(result->Stride(), RawRowBytes(result->Width(), source->Bpp()));
                EXPECT_EQ(result->Format(), format);
                EXPECT_EQ(result->Resolution(), 150u);
                EXPECT_EQ(BufferBytes(*result), ExpectedPixels(*source, operation.mapping));
                EXPECT_EQ(BufferBytes(*source), before);
            }
}

TEST(BitmapRotation, PaddedRowsArePackedAndTheNewStrideDescribesTheNewBuffer) {
    // RGB 5x3 with 5 bytes of padding per row, the padding full of noise.
    RecordPtr source(MakeRecord(kFormatRgb, 5, 3, 20));
    // Pixel bytes hold their own offset, at most 54 (the last one of row 2), so none can equal the
    // 0xEE of the padding. Finding 0xEE in a result therefore means padding was copied as pixels.
    for (std::uint32_t i = 0; i < 60; ++i) source->pixels[i] = static_cast<std::uint8_t>(i % 20 < 15 ? i : 0xEE);
    for (const NamedTransform& operation : kNamedTransforms) {
        SCOPED_TRACE(operation.recordName);
        RecordPtr result(operation.record(source.get()));
        ASSERT_NE(result, nullptr);
        const bool quarterTurn = operation.mapping == Mapping::Rotate90 || operation.mapping == Mapping::Rotate270;
        // A quarter turn makes the image 3 wide and 5 high: 3 * 3 = 9 bytes per row. The others
        // keep 5 * 3 = 15. Both come to 45 bytes, so the size alone would not reveal a wrong
        // stride.
        EXPECT_EQ(result->Stride(), quarterTurn ? 9u : 15u);
        const Bytes pixels = BufferBytes(*result);
        EXPECT_EQ(pixels.size(), 45u);
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xEE), 0);
        EXPECT_EQ(pixels, ExpectedPixels(*source, operation.mapping));
    }
}

TEST(BitmapRotation, PaletteTravelsOnlyWithIndexedRecordsThatHaveOne) {
    struct Case {
        const char* name;
        std::int32_t format;
        std::uint32_t paletteCount;
        bool kept;
    };
    // A palette is kept only when the format is indexed and the count is not 0; the second and
    // third rows each break one of these conditions.
    const Case cases[] = {
        {"indexed, 16 entries", kFormatIndexed, 16, true},
        {"gray with a palette", kFormatGray, 16, false},
        {"indexed, count 0", kFormatIndexed, 0, false},
    };
    for (const Case& c : cases)
        for (const NamedTransform& operation : kNamedTransforms) {
            SCOPED_TRACE(std::string(c.name) + " " + operation.recordName);
            RecordPtr source(MakeFilledRecord(c.format, 6, 4, 9));
            source->palette = SixteenEntryPalette();
            // Only the count is replaced. With count 0 the sixteen entries are still in the
            // source, so the comparison with an empty palette also shows that they were not
            // copied.
            source->palette.count = c.paletteCount;
            source->paletteWord = 0xBEEF;
            RecordPtr result(operation.record(source.get()));
            ASSERT_NE(result, nullptr);
            // The palette word follows the same rule as the palette: it is carried over with it,
            // or is 0 in the result.
            EXPECT_EQ(result->PaletteWord(), c.kept ? 0xBEEFu : 0u);
            EXPECT_TRUE(SamePalette(*result->GetPalette(), c.kept ? source->palette : Palette{}));
        }
}

TEST(BitmapRotation, UnhandledFormatsAndNullSourcesGiveNullAndAllocateNothing) {
    for (std::int32_t format : {0, 1, 2, 7, -1, 9}) {
        RecordPtr source(MakeFilledRecord(format, 4, 4, 1, 16));
        // Taken once the source exists, so its own blocks are part of the baseline and a block
        // left behind by a refused call shows as a difference.
        const std::int64_t blocks = LiveBlocks();
        for (const NamedTransform& operation : kNamedTransforms) {
            EXPECT_EQ(operation.record(source.get()), nullptr) << operation.recordName << " format " << format;
            EXPECT_EQ(LiveBlocks(), blocks);
        }
        EXPECT_EQ(Rotate(source.get(), 90.0f), nullptr);
    }
    for (const NamedTransform& operation : kNamedTransforms)
        EXPECT_EQ(operation.record(nullptr), nullptr) << operation.recordName;
    EXPECT_EQ(Rotate(nullptr, 180.0f), nullptr);
}

TEST(BitmapRotation, RecordsWhosePixelsCannotBeReadAreRefused) {
    // Format, size and stride agree with each other (4 gray pixels, 4 bytes per row), which leaves
    // the absent pixel buffer as the reason for the refusal.
    BitmapData noBuffer;
    noBuffer.format = kFormatGray;
    noBuffer.width = 4;
    noBuffer.height = 3;
    noBuffer.stride = 4;
    // Four RGB pixels need 12 bytes, so a stride of 11 is one byte short and rows would overlap.
    RecordPtr shortStride(MakeRecord(kFormatRgb, 4, 3, 11));
    const std::int64_t blocks = LiveBlocks();
    for (const NamedTransform& operation : kNamedTransforms) {
        SCOPED_TRACE(operation.recordName);
        EXPECT_EQ(operation.record(&noBuffer), nullptr);
        EXPECT_EQ(operation.record(shortStride.get()), nullptr);
        EXPECT_EQ(LiveBlocks(), blocks);
    }
    // An empty image needs no buffer: an empty result.
    noBuffer.height = 0;
    for (const NamedTransform& operation : kNamedTransforms) {
        RecordPtr empty(operation.record(&noBuffer));
        ASSERT_NE(empty, nullptr) << operation.recordName;
        // The product covers both shapes: a quarter turn gives width 0 and height 4, the others
        // width 4 and height 0.
        EXPECT_EQ(std::size_t{empty->Width()} * empty->Height(), 0u);
    }
}

TEST(BitmapRotation, ImagesWhoseBufferWouldPass32BitsAreRefusedBeforeAllocating) {
    // Declared sizes far beyond the small buffer actually present: the
    // refusal must come before anything is read or allocated.
    struct Case {
        std::int32_t format;
        std::uint32_t width, height, stride;
    };
    // Each stride matches its declared width, so a short stride cannot be what causes the refusal.
    // The second row is one byte past the largest 32-bit value. In the third, rounding the width
    // up to whole bytes by adding 7 would wrap to 6 in 32 bits and give a row of 0 bytes; without
    // wrapping the row is 2^29 bytes.
    const Case cases[] = {
        {kFormatRgb, 40000, 40000, 120000},                // 4.8e9 bytes
        {kFormatGray, 65536, 65536, 65536},                // 2^32 bytes
        {kFormatBlackWhite, 0xFFFFFFFFu, 9, 0x20000000u},  // 9 * 2^29 bytes
    };
    for (const Case& c : cases) {
        RecordPtr source(MakeRecord(kFormatGray, 4, 4));
        source->format = c.format;
        source->width = c.width;
        source->height = c.height;
        source->stride = c.stride;
        const std::int64_t blocks = LiveBlocks();
        for (const NamedTransform& operation : kNamedTransforms) {
            EXPECT_EQ(operation.record(source.get()), nullptr)
                << operation.recordName << " " << c.width << "x" << c.height;
            EXPECT_EQ(LiveBlocks(), blocks);
        }
    }
    // A quarter turn whose new row length (3 * height bytes) passes 32 bits,
    // although the image is empty.
    BitmapData empty;
    empty.format = kFormatRgb;
    // The width stays 0. Turned, the height becomes the width: 3 * 2000000000 = 6000000000 bytes
    // per row, above 4294967295. The flip below keeps width 0, so its row is 0 bytes and it
    // succeeds.
    empty.height = 2000000000;
    EXPECT_EQ(RotateBitmap90(&empty), nullptr);
    RecordPtr flipped(VerticalFlipBitmap(&empty));
    ASSERT_NE(flipped, nullptr);
    EXPECT_EQ(flipped->Stride(), 0u);
}

TEST(BitmapRotation, RotateTakesExactlyNinetyOneEightyAndTwoSeventy) {
    std::mt19937 random(5);
    RecordPtr source(MakeRecord(kFormatIndexed, 9, 4));
    FillRandom(*source, random);
    // The count must not be 0, or the palette would not travel and the palette comparison below
    // would only match two empty ones.
    source->palette.count = 7;
    const struct {
        float angle;
        BitmapData* (*same)(const BitmapData*);
    } turns[] = {{90.0f, RotateBitmap90}, {180.0f, RotateBitmap180}, {270.0f, RotateBitmap270}};
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.angle);
        ::testing::internal::CaptureStderr();
        RecordPtr rotated(Rotate(source.get(), turn.angle));
        // This ends the capture begun above. It comes before the ASSERT, which returns from the
        // test on failure and would otherwise leave stderr captured.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        RecordPtr expected(turn.same(source.get()));
        ASSERT_NE(rotated, nullptr);
        EXPECT_EQ(rotated->Width(), expected->Width());
        EXPECT_EQ(rotated->Height(), expected->Height());
        EXPECT_EQ(rotated->Stride(), expected->Stride());
        EXPECT_EQ(BufferBytes(*rotated), BufferBytes(*expected));
        EXPECT_TRUE(SamePalette(*rotated->GetPalette(), *expected->GetPalette()));
    }
    // Angles are neither reduced modulo 360 (450 is not 90, -90 is not 270) nor rounded. Floats
    // near 90 are about 0.0000076 apart, so 90.00001f is the next float above 90 and not 90
    // itself. NaN compares unequal to each accepted angle.
    const float refused[] = {0.0f,
                             -90.0f,
                             360.0f,
                             450.0f,
                             89.9f,
                             90.00001f,
                             -270.0f,
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
    for (float angle : refused) {
        SCOPED_TRACE(angle);
        const std::int64_t blocks = LiveBlocks();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Rotate(source.get(), angle), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Error: Rotate(..) support only angle 90, 180, 270 degrease.\n");
        EXPECT_EQ(LiveBlocks(), blocks);
    }
}

TEST(BitmapRotation, OutOfMemoryAnywhereGivesNullAndLeaksNothing) {
    // Unpadded rows take two blocks (pixels, record); padded rows one more
    // for the packed copy, taken first.
    struct Case {
        std::uint32_t stride;
        std::uint32_t allocations;
    };
    // Eight RGB pixels pack to 24 bytes, so stride 24 has no padding and stride 30 has 6 bytes per
    // row.
    for (const Case& c : {Case{24, 2}, Case{30, 3}}) {
        RecordPtr source(MakeFilledRecord(kFormatRgb, 8, 5, 77, c.stride));
        // The inner loop fails each allocation in turn, then goes one past the last as a control
        // in which nothing fails and a result must come back.
        for (const NamedTransform& operation : kNamedTransforms)
            for (std::uint32_t n = 1; n <= c.allocations + 1; ++n) {
                SCOPED_TRACE(std::string(operation.recordName) + " stride " + std::to_string(c.stride) +
                             " failing allocation " + std::to_string(n));
                const std::int64_t blocks = LiveBlocks();
                FailNthAllocation(n);
                RecordPtr result(operation.record(source.get()));
                const bool fired = AllocationFaultFired();
                // Switches the fault off. In the control round it has not fired yet and could
                // otherwise strike a later allocation, such as the next source record.
                FailNthAllocation(0);
                // Together the rounds fix the exact number of allocations: with one fewer, the
                // round n == allocations would not fire; with one more, the control round would.
                EXPECT_EQ(fired, n <= c.allocations);
                EXPECT_EQ(result == nullptr, fired);
                // A successful result is released first, since its own blocks would otherwise be
                // counted as a leak.
                result.reset();
                EXPECT_EQ(LiveBlocks(), blocks);
            }
    }
}
