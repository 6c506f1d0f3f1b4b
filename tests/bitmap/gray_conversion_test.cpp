// toGray and ConvertToGray against the per-pixel readers, and their failures.
#include "bitmap/gray_conversion.h"
#include "bitmap/gray_row_kernels.h"
#include "lua_engine/engine.h"
#include "platform/allocation_faults.h"
#include "support/kernel_families.h"
#include "support/records.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using platform::testing::AllocationFaultFired;
using platform::testing::FailNthAllocation;
using platform::testing::LiveBlocks;
using Strings = std::vector<std::string>;

namespace {

// The gray conversion written out with the readers.
std::vector<std::uint8_t> ReferenceGray(const BitmapData& source) {
    // Pixels are appended row by row without padding, the same layout as a gray record whose
    // stride equals its width, so the two buffers compare directly. A side of 0 gives an empty
    // vector.
    std::vector<std::uint8_t> gray;
    for (std::uint32_t y = 0; y < source.Height(); ++y)
        for (std::uint32_t x = 0; x < source.Width(); ++x) gray.push_back(source.GetGray(x, y));
    return gray;
}

}  // namespace

TEST(ConvertToGray, MatchesThePerPixelReadersOnRandomRecordsInEveryFamily) {
    for (platform::InstructionSet family : kEveryFamily) {
        // The limit lasts until the end of the loop body, so each conversion below runs under it.
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        // Seeded anew for each family, so that all of them convert the same 400 records and a
        // failing case number can be repeated.
        std::mt19937 random(42);
        std::uniform_int_distribution<std::uint32_t> size(0, 70);
        std::uniform_int_distribution<std::uint32_t> padding(0, 5);
        const std::int32_t formats[] = {kFormatRgb, kFormatBlackWhite, kFormatIndexed};
        for (int i = 0; i < 400; ++i) {
            const std::int32_t format = formats[i % 3];
            // Serves only to work out RowBytes() for the format and width drawn, before the real
            // record is made with 0 to 5 bytes of padding.
            BitmapData probe;
            probe.format = format;
            probe.width = size(random);
            const std::uint32_t height = size(random);
            const std::uint32_t stride = static_cast<std::uint32_t>(probe.RowBytes()) + padding(random);
            // Width 0 with padding 0 gives a stride of 0, which is raised to 1 here.
            RecordPtr source(MakeRecord(format, probe.width, height, stride == 0 ? 1 : stride, 123));
            FillRandom(*source, random);
            // The count and the palette word are set to non-zero values so that the checks for 0
            // on the gray record show that neither is carried over.
            source->palette.count = 200;
            source->paletteWord = 5;
            SCOPED_TRACE("case " + std::to_string(i) + " format " + std::to_string(format) + " " +
                         std::to_string(source->width) + "x" + std::to_string(height));
            RecordPtr gray(ConvertToGray(source.get()));
            ASSERT_NE(gray, nullptr);
            EXPECT_EQ(gray->Width(), source->width);
            EXPECT_EQ(gray->Height(), height);
            EXPECT_EQ(gray->Stride(), source->width);
            EXPECT_EQ(gray->Format(), kFormatGray);
            EXPECT_EQ(gray->Resolution(), 123u);
            EXPECT_EQ(gray->GetPalette()->count, 0u);
            EXPECT_EQ(gray->PaletteWord(), 0u);
            EXPECT_EQ(BufferBytes(*gray), ReferenceGray(*source));
        }
    }
}

TEST(ConvertToGray, PaddedRgbRowsBecomeUnpaddedGrayRows) {
    // Three pixels take 9 of the 12 bytes in a row. The gray rows are 3 bytes long, so the four of
    // them make the 12 bytes expected below, and equal channels of 200 must give gray 200.
    RecordPtr source(MakeFilledRecord(kFormatRgb, 3, 4, 200, 12, 96));
    RecordPtr gray(ConvertToGray(source.get()));
    ASSERT_NE(gray, nullptr);
    EXPECT_EQ(gray->Stride(), 3u);
    EXPECT_EQ(BufferBytes(*gray), std::vector<std::uint8_t>(12, 200));
    EXPECT_EQ(gray->Resolution(), 96u);
}

TEST(ConvertToGray, RefusesRecordsWhosePixelsCannotBeRead) {
    // Four RGB pixels need 12 bytes, so a stride of 11 is one short.
    RecordPtr shortStride(MakeRecord(kFormatRgb, 4, 2, 11));
    EXPECT_EQ(ConvertToGray(shortStride.get()), nullptr);
    // The format, sides and stride are all valid for a 4 x 2 image, which leaves the missing
    // buffer as the one reason for refusal.
    BitmapData noBuffer;
    noBuffer.format = kFormatRgb;
    noBuffer.width = 4;
    noBuffer.height = 2;
    noBuffer.stride = 12;
    EXPECT_EQ(ConvertToGray(&noBuffer), nullptr);
    // No pixels to read: empty gray records, whichever side is 0.
    for (auto [width, height] : {std::pair{4u, 0u}, std::pair{0u, 3u}}) {
        noBuffer.width = width;
        noBuffer.height = height;
        RecordPtr empty(ConvertToGray(&noBuffer));
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->Width(), width);
        EXPECT_EQ(empty->Height(), height);
    }
}

TEST(ToGray, GraySourceIsCopiedWithItsStride) {
    Engine engine;
    std::mt19937 random(3);
    // A stride of 9 for 5 pixels leaves 4 bytes of padding. Unlike a conversion from another
    // format, the copy keeps them, so the whole buffers must match, padding included.
    RecordPtr source(MakeRecord(kFormatGray, 5, 3, 9));
    FillRandom(*source, random);
    RecordPtr copy(toGray(engine.State(), source.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->Pixels(), source->Pixels());
    EXPECT_EQ(copy->Stride(), 9u);
    EXPECT_EQ(BufferBytes(*copy), BufferBytes(*source));
    EXPECT_TRUE(engine.Messages().empty());
}

TEST(ToGray, FormatsWithoutConversionGiveNullSilently) {
    Engine engine;
    for (std::int32_t format : {-1, 0, 1, 2, 4, 7, 9, 100}) {
        // A stride of 16 holds 4 pixels of up to 4 bytes each, so a null result comes from the
        // format and not from a row that is too short.
        RecordPtr source(MakeRecord(format, 4, 4, 16));
        EXPECT_EQ(toGray(engine.State(), source.get()), nullptr) << format;
    }
    EXPECT_TRUE(engine.Messages().empty());
}

TEST(ToGray, EveryAllocationFailureGivesNullAndLeaksNothing) {
    struct Case {
        std::int32_t format;
        std::uint32_t failingAllocation;
        Strings messages;
    };
    const Case cases[] = {
        {kFormatRgb, 1, {}},                              // the record
        {kFormatRgb, 2, {}},                              // the gray buffer
        {kFormatGray, 1, {}},                             // the copy's record
        {kFormatGray, 2, {"toGray:FAIL - Memory full"}},  // the copy's pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " allocation " + std::to_string(c.failingAllocation));
        Engine engine;
        RecordPtr source(MakeFilledRecord(c.format, 6, 6, 128));
        // The engine and the source exist by now and stay alive past the second count, so equal
        // counts mean that the failed call released whatever it had allocated.
        const std::int64_t before = LiveBlocks();
        // Armed after the source is built, so that allocation 1 is the first one inside toGray.
        FailNthAllocation(c.failingAllocation);
        EXPECT_EQ(toGray(engine.State(), source.get()), nullptr);
        // Shows that the chosen allocation was really reached; without this, a null result for
        // another reason would pass as well.
        EXPECT_TRUE(AllocationFaultFired());
        // Disarms the fault, so that it cannot hit the allocations of the next case.
        FailNthAllocation(0);
        EXPECT_EQ(LiveBlocks(), before);
        EXPECT_EQ(engine.Messages(), c.messages);
    }
}

TEST(RgbRowKernels, EveryFamilyMatchesLuma) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        // The kernel is chosen from KernelInstructionSet(), so the limit has to be in place before
        // this line.
        const RgbRowKernel kernel = SelectRgbRowToGray(platform::KernelInstructionSet());
        // Widths on both sides of 16 and 32 exercise a vector loop, its leftover pixels and the
        // change between them; 0 must write nothing, which the guard byte shows.
        for (std::uint32_t width : {0u, 1u, 7u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 2480u}) {
            std::vector<std::uint8_t> rgb(3 * std::size_t{width});
            for (std::uint8_t& b : rgb) b = static_cast<std::uint8_t>(byte(random));
            std::vector<std::uint8_t> gray(width + 1, 0xA5);  // one guard byte
            kernel(rgb.data(), gray.data(), width);
            for (std::uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(gray[x], Luma(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2])) << "width " << width << " x " << x;
            EXPECT_EQ(gray[width], 0xA5) << "wrote past the row, width " << width;
        }
    }
}

TEST(BlackWhiteRowKernels, EveryFamilyMatchesThePerPixelBits) {
    std::mt19937 random(12);
    std::uniform_int_distribution<int> byte(0, 255);
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        const BlackWhiteRowKernel kernel = SelectBlackWhiteRowToGray(platform::KernelInstructionSet());
        for (std::uint32_t width : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 2481u}) {
            // One byte more than the row, so that a source at an odd address is read too.
            std::vector<std::uint8_t> bits((width + 7) / 8 + 1);
            for (std::uint8_t& b : bits) b = static_cast<std::uint8_t>(byte(random));
            for (std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
                std::vector<std::uint8_t> gray(width + 1, 0xA5);  // one guard byte
                kernel(bits.data() + offset, gray.data(), width);
                for (std::uint32_t x = 0; x < width; ++x) {
                    // The highest bit is the leftmost pixel: for x = 9 this takes byte 1 and
                    // shifts it by 6, which leaves the bit 0x40.
                    const bool set = (bits[offset + x / 8] >> (7 - x % 8) & 1) != 0;
                    ASSERT_EQ(gray[x], set ? 255 : 0) << "width " << width << " offset " << offset << " x " << x;
                }
                EXPECT_EQ(gray[width], 0xA5) << "wrote past the row, width " << width;
            }
        }
        // Every byte value in every position of a 32-pixel word.
        std::vector<std::uint8_t> bits(4 * 256);
        // In word w the four bytes are w, w + 64, w + 128 and w + 192, cut to 8 bits: 0, 64, 128,
        // 192 for w = 0 and 255, 63, 127, 191 for w = 255. Each position thus runs through all 256
        // values, and the bytes of a word always differ, so a kernel that swaps them is caught.
        for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i / 4 + 64 * (i % 4));
        std::vector<std::uint8_t> gray(8 * bits.size());
        std::vector<std::uint8_t> expected(gray.size());
        kernel(bits.data(), gray.data(), static_cast<std::uint32_t>(gray.size()));
        BlackWhiteRowToGray(bits.data(), expected.data(), static_cast<std::uint32_t>(expected.size()));
        EXPECT_EQ(gray, expected);
    }
}

TEST(RgbRowKernels, EveryFamilyGivesLumaForEveryColour) {
    // All 2^24 colours in order, 4096 pixels to a row.
    constexpr std::uint32_t kRow = 4096;
    std::vector<std::uint8_t> rgb(3 * kRow);
    std::vector<std::uint8_t> gray(kRow);
    for (platform::InstructionSet family : kEveryFamily) {
        FamilyLimit limit(family);
        SCOPED_TRACE(FamilyName(family));
        const RgbRowKernel kernel = SelectRgbRowToGray(platform::KernelInstructionSet());
        // Mismatches are counted and checked once per family, since a check per pixel could report
        // up to 2^24 failures.
        std::uint32_t wrong = 0;
        // 2^24 is a multiple of 4096, so 4096 full rows cover the colours exactly and the last
        // pixel is 0xFFFFFF.
        for (std::uint32_t first = 0; first < (1u << 24); first += kRow) {
            for (std::uint32_t i = 0; i < kRow; ++i) {
                const std::uint32_t colour = first + i;
                rgb[3 * i] = static_cast<std::uint8_t>(colour >> 16);
                rgb[3 * i + 1] = static_cast<std::uint8_t>(colour >> 8);
                rgb[3 * i + 2] = static_cast<std::uint8_t>(colour);
            }
            kernel(rgb.data(), gray.data(), kRow);
            for (std::uint32_t i = 0; i < kRow; ++i)
                wrong += gray[i] != Luma(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        }
        EXPECT_EQ(wrong, 0u);
    }
}
