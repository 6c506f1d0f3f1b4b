// Every allocation of every allocating operation made to fail in turn: the
// documented failure, the documented message, nothing left behind.
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "Enhancements/kto_BlankPage/plugin_entry.h"
#include "bitmap/gray_conversion.h"
#include "imageops/bitmap_rotation.h"
#include "imageops/resampling.h"
#include "imageops/rgb_conversion.h"
#include "lua_engine/engine.h"
#include "support/allocation_sweep.h"
#include "support/records.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <memory>

using Strings = std::vector<std::string>;

namespace {

// Checks each run of a record-making operation: null when an allocation
// failed, a record otherwise, and message sent only by the failing runs
// listed in messagingFailures (numbered from 1).
struct RecordCheck {
    // Not owned: the engine must outlive the check, which reads its messages after each run and
    // then clears them.
    Engine* engine;
    std::vector<int> messagingFailures;  // which failing allocations send a message
    std::string message;
    // Raised at the start of each call, so it equals the sweep's own run number. That holds
    // because the sweep calls its check once per run; a check used for a second sweep would go on
    // counting from the first.
    int failing = 0;

    void operator()(BitmapData* result, bool fired) {
        // Takes ownership before the assertions, so the record is released on return. The sweep
        // compares the live block count right after this call and would report a record still
        // held.
        const RecordPtr owned(result);
        ++failing;
        EXPECT_EQ(result == nullptr, fired);
        // The completing run has a number too, one past the last failure, and fired keeps it from
        // counting as a messaging one. With {2} and two allocations, run 1 expects silence, run 2
        // the message and run 3 silence again.
        const bool messaging = fired && std::find(messagingFailures.begin(), messagingFailures.end(), failing) !=
                                            messagingFailures.end();
        EXPECT_EQ(engine->Messages(), messaging ? Strings{message} : Strings{});
        // Without this, a message sent in run 2 would still be there when run 3 expects none.
        engine->ClearMessages();
    }
};

}  // namespace

TEST(AllocationSweep, ToGrayOfEveryFormat) {
    struct Case {
        std::int32_t format;
        int allocations;             // the record and its pixel buffer
        std::vector<int> messaging;  // failing allocations that send the message
    };
    const Case cases[] = {
        {kFormatRgb, 2, {}},
        {kFormatBlackWhite, 2, {}},
        {kFormatIndexed, 2, {}},
        {kFormatGray, 2, {2}},  // the copy: record, then pixels ("toGray:FAIL - Memory full")
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Engine engine;
        // Made before the sweep, so its blocks belong to the baseline and its own allocations are
        // not the ones that fail. At 33 pixels a 1-bit row ends in a partly used byte.
        RecordPtr source(MakeFilledRecord(c.format, 33, 7, 200, 0, 150));
        RecordCheck check{&engine, c.messaging, "toGray:FAIL - Memory full"};
        const int points = SweepAllocationFailures([&] { return toGray(engine.State(), source.get()); },
                                                   [&](BitmapData* result, bool fired) { check(result, fired); });
        // The sweep returns the number of runs that met the fault: with two allocations, runs 1
        // and 2 fail, run 3 completes and the result is 2. An added allocation breaks this line
        // even when its failure is handled well.
        EXPECT_EQ(points, c.allocations);
    }
}

TEST(AllocationSweep, CopyConstructor) {
    RecordPtr source(MakeFilledRecord(kFormatIndexed, 9, 9, 3));
    const int points = SweepAllocationFailures(
        [&]() -> std::pair<BitmapData*, bool> {
            try {
                // When the record's own allocation fails, new yields null and the constructor does
                // not run, so nothing is thrown. A failure inside the constructor throws instead,
                // and the language then gives the record's block back.
                return {new BitmapData(*source), false};
            } catch (char* text) {
                EXPECT_STREQ(text, "memory full");
                return {nullptr, true};
            }
        },
        [](std::pair<BitmapData*, bool>& outcome, bool fired) {
            const RecordPtr owned(outcome.first);
            EXPECT_EQ(outcome.first == nullptr, fired);
        });
    EXPECT_EQ(points, 2);  // the record (null), the pixels (the exception)
}

TEST(AllocationSweep, IsBlankPageWithAConversion) {
    engine_channel::testing::ForgetLastPercent();
    Engine engine;
    ::testing::internal::CaptureStdout();
    register_in_engine(engine.State());
    ::testing::internal::GetCapturedStdout();
    // Stored once, before the sweep, and used by each run, so a failing run must leave the page
    // usable for the next. It is RGB, which makes the detector convert it to gray first.
    engine.SetHandle("page", MakeFilledRecord(kFormatRgb, 400, 300, 255));
    const int points = SweepAllocationFailures(
        [&] {
            // Cleared here because the check below only sees the copied outcome, not the engine;
            // each run's list must hold that run's messages alone.
            engine.ClearMessages();
            // The empty result means no Lua error: running out of memory has to come back as a
            // false return value, not as a raised error.
            EXPECT_EQ(engine.Run("blank = IsBlankPage(page)"), "");
            lua_getglobal(engine.State(), "blank");
            const bool blank = lua_toboolean(engine.State(), -1);
            // Keeps the Lua stack level from run to run.
            lua_pop(engine.State(), 1);
            return std::make_pair(blank, engine.Messages());
        },
        [](std::pair<bool, Strings>& outcome, bool fired) {
            // The page is uniformly 255, so a completed run must call it blank, and false can only
            // come from the failure. A failing run sends exactly one message; for the completing
            // run just the last one is compared, as others may precede it.
            EXPECT_EQ(outcome.first, !fired);
            if (fired)
                EXPECT_EQ(outcome.second, Strings{"IsBlankPage:FAIL"});
            else
                EXPECT_EQ(outcome.second.empty() ? std::string() : outcome.second.back(), "IsBlankPage:OK");
        });
    // The same count as toGray of an RGB record: the gray record and its pixels. A further counted
    // allocation in the scan would raise it.
    EXPECT_EQ(points, 2);
}

TEST(AllocationSweep, RecordRotationsAndFlips) {
    using Operation = BitmapData* (*)(const BitmapData*);
    const std::pair<const char*, Operation> operations[] = {
        {"RotateBitmap90", RotateBitmap90},
        {"RotateBitmap180", RotateBitmap180},
        {"RotateBitmap270", RotateBitmap270},
        {"VerticalFlipBitmap", VerticalFlipBitmap},
        {"HorizontalFlipBitmap", HorizontalFlipBitmap},
        {"Rotate 90", [](const BitmapData* s) { return Rotate(s, 90.0f); }},
    };
    // Unpadded rows: the pixel buffer and the record. Padded rows are packed
    // into a scratch buffer first.
    const std::pair<std::uint32_t, int> strides[] = {{0, 2}, {40, 3}};
    for (const auto& [name, operation] : operations)
        for (std::int32_t format : {kFormatBlackWhite, kFormatIndexed, kFormatRgb}) {
            for (const auto& [stride, allocations] : strides) {
                SCOPED_TRACE(std::string(name) + " format " + std::to_string(format) + " stride " +
                             std::to_string(stride));
                // At 11 pixels a packed row takes 2 bytes in black-and-white, 11 indexed and 33 in
                // RGB, so a stride of 40 is padded for all three formats and one expected count
                // fits them.
                RecordPtr source(MakeFilledRecord(format, 11, 5, 0x6B, stride));
                source->palette.count = 4;
                const int points = SweepAllocationFailures([&] { return operation(source.get()); },
                                                           [](BitmapData* result, bool fired) {
                                                               const RecordPtr owned(result);
                                                               EXPECT_EQ(result == nullptr, fired);
                                                           });
                // With padded rows the scratch buffer is one of the three failures, and the
                // sweep's block count also shows whether it is given back when a later allocation
                // fails.
                EXPECT_EQ(points, allocations);
            }
        }
}

TEST(AllocationSweep, ToRgbOfEveryFormat) {
    for (std::int32_t format : {kFormatRgb, kFormatGray, kFormatBlackWhite, kFormatIndexed}) {
        SCOPED_TRACE(format);
        Engine engine;
        RecordPtr source(MakeFilledRecord(format, 21, 4, 0, 0, 200));
        // The pixel bytes are all 0, and index 0 is within a palette of count 1, so the indexed
        // conversion has no cause to refuse. A refusal would return null without a fault and fail
        // the check.
        source->palette.count = 1;
        // The RGB copy: record, then pixels ("toRGB:FAIL - Memory full").
        const std::vector<int> messaging = format == kFormatRgb ? std::vector<int>{2} : std::vector<int>{};
        RecordCheck check{&engine, messaging, "toRGB:FAIL - Memory full"};
        const int points = SweepAllocationFailures([&] { return toRGB(engine.State(), source.get()); },
                                                   [&](BitmapData* result, bool fired) { check(result, fired); });
        EXPECT_EQ(points, 2);  // the record and its buffer
    }
}

TEST(AllocationSweep, Resizes) {
    using Resize = BitmapData* (*)(const BitmapData*, std::uint32_t, std::uint32_t);
    const std::pair<const char*, Resize> resizes[] = {{"ResizeBilinear", ResizeBilinear},
                                                      {"ResizeNearest", ResizeNearest},
                                                      {"ResizeBilinearFixed", ResizeBilinearFixed}};
    for (const auto& [name, resize] : resizes)
        for (std::int32_t format : {kFormatRgb, kFormatGray, kFormatBlackWhite, kFormatIndexed})
            for (auto [width, height] : {std::pair{7u, 5u}, std::pair{40u, 33u}}) {
                SCOPED_TRACE(std::string(name) + " format " + std::to_string(format) + " to " + std::to_string(width) +
                             "x" + std::to_string(height));
                // 19 x 17 lies between the two target sizes, so 7 x 5 shrinks both sides and 40 x
                // 33 enlarges both; the allocation count must be the same either way.
                RecordPtr source(MakeFilledRecord(format, 19, 17, 0, 0, 300));
                // Keeps the zero pixels valid palette indexes, so the conversion ahead of the
                // nearest and fixed resizes goes through.
                source->palette.count = 1;
                const int points = SweepAllocationFailures([&] { return resize(source.get(), width, height); },
                                                           [](BitmapData* result, bool fired) {
                                                               const RecordPtr owned(result);
                                                               EXPECT_EQ(result == nullptr, fired);
                                                           });
                // The record, its buffer and working memory; sources that are
                // not 24-bit are converted to RGB first for the nearest and
                // fixed resizes (a record and a buffer more).
                const bool converted = resize != ResizeBilinear && format != kFormatRgb;
                // A gray source takes 3 allocations with ResizeBilinear, but 2 + 3 = 5 with
                // ResizeNearest, which then needs six runs to complete.
                EXPECT_EQ(points, converted ? 5 : 3);
            }
}
