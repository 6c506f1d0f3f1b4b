// kto_lend_gray_page: IsBlankPage given the host's gray copy of a record and
// the verdict of the host's scan gives the verdict and the messages it gives
// without them, while it judges the lent pixels instead of converting and
// takes the lent scan's verdict instead of scanning again.
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "Enhancements/kto_BlankPage/plugin_entry.h"
#include "bitmap/gray_conversion.h"
#include "bitmap/record_owner.h"
#include "lua_engine/engine.h"
#include "support/records.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using Strings = std::vector<std::string>;

namespace {

class LentGrayPage : public ::testing::Test {
protected:
    void SetUp() override {
        engine_channel::testing::ForgetLastPercent();
        ::testing::internal::CaptureStdout();
        engine_.LoadModule(register_in_engine);
        ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override { kto_lend_gray_page(nullptr, nullptr, 0, 0, 0); }

    // IsBlankPage(bitmap) on a handle holding record (the engine frees it):
    // "true", "false" or the error, then the messages.
    std::string Judge(BitmapData* record, const char* call = "result = IsBlankPage(bitmap)") {
        engine_.SetHandle("bitmap", record);
        engine_.ClearMessages();
        std::string result = engine_.Run(call);
        if (result.empty()) {
            lua_getglobal(engine_.State(), "result");
            result = lua_toboolean(engine_.State(), -1) ? "true" : "false";
            lua_pop(engine_.State(), 1);
        }
        for (const std::string& message : engine_.Messages()) result += " " + message;
        return result;
    }

    Engine engine_;
};

void Lend(const BitmapData* record, const BitmapData& gray) {
    kto_lend_gray_page(record, gray.pixels, static_cast<std::int32_t>(gray.width),
                       static_cast<std::int32_t>(gray.height), static_cast<std::int32_t>(gray.stride));
}

int32_t Analyse(const BitmapData& gray, int32_t scan) {
    return kto_analyze_page_tiles(gray.pixels, static_cast<std::int32_t>(gray.width),
                                  static_cast<std::int32_t>(gray.height), static_cast<std::int32_t>(gray.stride),
                                  static_cast<std::int32_t>(gray.resolution), scan, nullptr, nullptr, nullptr);
}

// A page of one format: white paper (set bits for black-white, index 0
// white), noise, and count dark blocks at random places.
BitmapData* NoisyPage(std::int32_t format, std::uint32_t width, std::uint32_t height, int blocks,
                      std::mt19937& random) {
    BitmapData* record = MakeFilledRecord(format, width, height, format == kFormatIndexed ? 0 : 255);
    record->palette.entries[0] = RgbTriple{255, 255, 255};
    record->palette.entries[1] = RgbTriple{200, 190, 180};
    record->palette.entries[2] = RgbTriple{10, 20, 30};
    record->palette.count = 3;
    std::uniform_int_distribution<std::uint32_t> byte(0, record->stride * record->height - 1);
    std::uniform_int_distribution<int> level(200, 255);
    const bool bytesAreLevels = format == kFormatGray || format == kFormatRgb;
    for (int noise = 0; noise < 2000; ++noise)
        record->pixels[byte(random)] = static_cast<std::uint8_t>(bytesAreLevels ? level(random) : 1);
    std::uniform_int_distribution<std::uint32_t> x(0, record->stride - 8), y(0, height - 8);
    for (int block = 0; block < blocks; ++block) {
        const std::uint32_t bx = x(random), by = y(random);
        for (std::uint32_t row = by; row < by + 8; ++row)
            std::memset(record->pixels + std::size_t{row} * record->stride + bx, format == kFormatIndexed ? 2 : 0, 8);
    }
    return record;
}

}  // namespace

TEST_F(LentGrayPage, VerdictsAndMessagesAreThoseOfTheModuleAlone) {
    std::mt19937 random(25);
    for (std::int32_t format : {kFormatGray, kFormatRgb, kFormatBlackWhite, kFormatIndexed, kFormat32BitA})
        for (int blocks : {0, 1, 40})
            for (std::int32_t scan : {KTO_SCAN_TO_VERDICT, KTO_SCAN_ALL_TILES}) {
                SCOPED_TRACE(::testing::Message() << "format " << format << ", " << blocks << " blocks, scan " << scan);
                const std::uint32_t width = 600 + random() % 64, height = 800 + random() % 64;
                const std::uint32_t resolution = 150 + random() % 150;
                BitmapData* alone = NoisyPage(format, width, height, blocks, random);
                alone->resolution = resolution;
                RecordPtr copy(new BitmapData(*alone));
                const std::string expected = Judge(alone);
                // The host's way: its own gray copy (a gray record is its own),
                // lent, analysed, then judged through the script.
                BitmapData* lent = copy.get();
                const RecordPtr gray(format == kFormatGray ? nullptr : ConvertToGray(lent));
                const BitmapData& grayPixels = format == kFormatGray ? *lent : *gray;
                Lend(lent, grayPixels);
                Analyse(grayPixels, scan);
                EXPECT_EQ(Judge(copy.release()), expected);
                kto_lend_gray_page(nullptr, nullptr, 0, 0, 0);
            }
}

TEST_F(LentGrayPage, IsBlankPageJudgesTheLentPixelsAndTakesTheLentScansVerdict) {
    const RecordPtr white(MakeFilledRecord(kFormatGray, 400, 500, 255));
    // A black 1-bit page (clear bits), three times: the lend belongs to one record.
    for (const char* step : {"lent copy", "lent scan", "lend ended"}) {
        SCOPED_TRACE(step);
        BitmapData* black = MakeFilledRecord(kFormatBlackWhite, 400, 500, 0);
        if (std::strcmp(step, "lend ended") != 0) Lend(black, *white);
        if (std::strcmp(step, "lent scan") == 0) {
            // The scan of the lent pixels is taken although they changed since:
            // IsBlankPage does not scan them again.
            EXPECT_EQ(Analyse(*white, KTO_SCAN_TO_VERDICT), 1);
            std::memset(white->pixels, 0, std::size_t{white->stride} * white->height);
        }
        const bool blank = std::strcmp(step, "lend ended") != 0;
        EXPECT_EQ(Judge(black),
                  std::string(blank ? "true" : "false") + " IsBlankPage:%20 IsBlankPage:%100 IsBlankPage:OK");
        kto_lend_gray_page(nullptr, nullptr, 0, 0, 0);
    }
}

TEST_F(LentGrayPage, OnlyTheLentRecordAtItsResolutionAfterTheLendTakesTheScan) {
    const RecordPtr white(MakeFilledRecord(kFormatGray, 400, 500, 255));
    const RecordPtr blackGray(MakeFilledRecord(kFormatGray, 400, 500, 0));
    const struct {
        const char* name;
        bool analyseBeforeLend;
        std::uint32_t judgedResolution;
        bool otherRecord;
        const char* expected;
    } cases[] = {
        {"the scan made during the lend", false, 300, false, "true"},
        {"a scan made before the lend", true, 300, false, "false"},
        {"another resolution", false, 200, false, "false"},
        {"another record", false, 300, true, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(white->pixels, 255, std::size_t{white->stride} * white->height);
        BitmapData* black = MakeFilledRecord(kFormatBlackWhite, 400, 500, 0);
        black->resolution = c.judgedResolution;
        // The lent copy turns black after its scan: only a verdict taken from
        // that scan says blank.
        if (c.analyseBeforeLend) {
            EXPECT_EQ(Analyse(*white, KTO_SCAN_TO_VERDICT), 1);
        }
        Lend(c.otherRecord ? blackGray.get() : black, *white);
        if (!c.analyseBeforeLend) {
            EXPECT_EQ(Analyse(*white, KTO_SCAN_TO_VERDICT), 1);
        }
        std::memset(white->pixels, 0, std::size_t{white->stride} * white->height);
        EXPECT_EQ(Judge(black), std::string(c.expected) + " IsBlankPage:%20 IsBlankPage:%100 IsBlankPage:OK");
        kto_lend_gray_page(nullptr, nullptr, 0, 0, 0);
    }
}
