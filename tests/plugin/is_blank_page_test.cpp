// register_in_engine and IsBlankPage end to end, through the engine stand-in.
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "Enhancements/kto_BlankPage/plugin_entry.h"
#include "lua_engine/engine.h"
#include "platform/allocation_faults.h"
#include "support/records.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstring>

using platform::testing::FailNthAllocation;
using platform::testing::LiveBlocks;
using Strings = std::vector<std::string>;

namespace {

// Blank and non-blank pages send this same sequence, so a test of a judged page has to check the
// returned boolean as well as the messages.
const Strings kJudged = {"IsBlankPage:%20", "IsBlankPage:%100", "IsBlankPage:OK"};
const Strings kFailed = {"IsBlankPage:FAIL"};
// No percent comes before this OK: the command ended without judging the page. The result is then
// false, so only the missing percents tell this case from a page with content.
const Strings kNotJudged = {"IsBlankPage:OK"};

// 210 x 297 mm at 300 dpi: 210 / 25.4 * 300 = 2480.3 and 297 / 25.4 * 300 = 3507.9.
constexpr std::uint32_t kA4Width = 2480;
constexpr std::uint32_t kA4Height = 3508;

class IsBlankPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last percent sent is kept outside the Engine and would survive from an earlier test;
        // a percent equal to it could then be missing from the messages.
        engine_channel::testing::ForgetLastPercent();
        ::testing::internal::CaptureStdout();
        engine_.LoadModule(register_in_engine);
        ::testing::internal::GetCapturedStdout();
    }

    // Runs IsBlankPage(bitmap) with the record in a handle; returns the
    // result as "true", "false" or the error text.
    std::string Judge(BitmapData* record, const char* call = "result = IsBlankPage(bitmap)") {
        // The record passes to the engine, which frees it, so callers must not delete it. It is
        // still alive when Judge returns, and tests compare its bytes afterwards.
        engine_.SetHandle("bitmap", record);
        engine_.ClearMessages();
        const std::string error = engine_.Run(call);
        // A chunk that fails leaves the global as an earlier call set it, so the error is returned
        // before that old value could be read.
        if (!error.empty()) return error;
        lua_getglobal(engine_.State(), "result");
        // lua_toboolean gives 0 for nil too, so without the type check a call that returned
        // nothing would pass for "false".
        const std::string result = lua_isboolean(engine_.State(), -1)
                                       ? (lua_toboolean(engine_.State(), -1) ? "true" : "false")
                                       : "not a boolean";
        lua_pop(engine_.State(), 1);
        return result;
    }

    Engine engine_;
};

BitmapData* WhiteA4(std::int32_t format) {
    // Gray 255, RGB 255s, black-white set bits, indexed entry 0 white.
    BitmapData* record = MakeFilledRecord(format, kA4Width, kA4Height, format == kFormatIndexed ? 0 : 255);
    record->palette.entries[0] = RgbTriple{255, 255, 255};
    record->palette.count = 1;
    return record;
}

}  // namespace

TEST(RegisterInEngine, RegistersTheCommandAnnouncesItselfAndKeepsTheStack) {
    Engine engine;
    lua_State* L = engine.State();
    // Two values lie on the stack beforehand, so a registration that pops too much or leaves
    // something behind changes the count of 2 checked below.
    lua_pushinteger(L, 1);
    lua_pushstring(L, "two");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(register_in_engine(L), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "registered - Blank page detection plug-in\n");
    EXPECT_EQ(lua_gettop(L), 2);
    lua_getglobal(L, "IsBlankPage");
    EXPECT_TRUE(lua_iscfunction(L, -1));
}

TEST_F(IsBlankPageTest, WhiteA4IsBlankInEveryConvertibleFormat) {
    for (std::int32_t format : {kFormatGray, kFormatRgb, kFormatBlackWhite, kFormatIndexed}) {
        SCOPED_TRACE(format);
        BitmapData* record = WhiteA4(format);
        const std::vector<std::uint8_t> before = BufferBytes(*record);
        // Counted after the record is built, so that the record's own blocks are not taken for a
        // leak of the call.
        const std::int64_t liveBefore = LiveBlocks();
        EXPECT_EQ(Judge(record), "true");
        EXPECT_EQ(engine_.Messages(), kJudged);
        EXPECT_EQ(LiveBlocks(), liveBefore);  // no gray copy remains
        EXPECT_EQ(BufferBytes(*record), before);
    }
}

TEST_F(IsBlankPageTest, PageWithContentIsNotBlank) {
    BitmapData* record = MakeFilledRecord(kFormatGray, 800, 800, 255);
    // Multiplying by 800 is right only while the rows have no padding. The black block covers
    // columns 300 to 499 of rows 400 to 439.
    for (std::uint32_t y = 400; y < 440; ++y) std::memset(record->pixels + y * 800 + 300, 0, 200);  // a word
    EXPECT_EQ(Judge(record), "false");
    EXPECT_EQ(engine_.Messages(), kJudged);
}

// A record that exists but cannot be read gives FAIL, whereas a handle with no record at all gives
// OK. Both return false, so the message alone separates them.
TEST_F(IsBlankPageTest, RecordsThatCannotBeJudgedFail) {
    BitmapData* grayWithoutPixels = new BitmapData;
    // Only the pixel pointer is missing; size, resolution and format are plausible, so the refusal
    // has to come from the null pointer.
    grayWithoutPixels->Init(nullptr, 10, 10, 10, 300, kFormatGray, 0, nullptr);
    const struct {
        const char* name;
        BitmapData* record;
    } cases[] = {
        {"32-bit format 0", MakeFilledRecord(kFormat32BitA, 100, 100, 255)},
        {"format 4", MakeFilledRecord(kFormat24BitOther, 100, 100, 255)},
        {"no image set", new BitmapData},
        {"gray without pixels", grayWithoutPixels},
        {"gray stride shorter than a row", MakeFilledRecord(kFormatGray, 100, 100, 255, 99)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Judge(c.record), "false");
        EXPECT_EQ(engine_.Messages(), kFailed);
    }
}

TEST_F(IsBlankPageTest, ConversionOutOfMemoryFails) {
    BitmapData* record = WhiteA4(kFormatRgb);
    const std::int64_t liveBefore = LiveBlocks();
    // Armed after the page is built, so that its allocations do not use up the count. Another
    // counted allocation ahead of the gray buffer would move the failure elsewhere, and this
    // number would have to follow.
    FailNthAllocation(2);  // the gray copy's buffer
    EXPECT_EQ(Judge(record), "false");
    // Disarmed at once, so that no later allocation in this or another test meets the fault.
    FailNthAllocation(0);
    EXPECT_EQ(engine_.Messages(), kFailed);
    // Whatever the conversion had obtained before its buffer failed must have been given back.
    EXPECT_EQ(LiveBlocks(), liveBefore);
}

TEST_F(IsBlankPageTest, HandleWithoutImageIsFalseAndOk) {
    EXPECT_EQ(Judge(nullptr), "false");
    EXPECT_EQ(engine_.Messages(), kNotJudged);
}

TEST_F(IsBlankPageTest, TheHandleMustBeTheLastArgument) {
    struct Case {
        const char* call;
        const char* error;
    };
    // The forged block carries the right metatable, so comparing metatables cannot refuse it; its
    // size has to be checked. Its call stores the verdict in a local before returning, because a
    // tail call would lose the function name that the message quotes. The metatable is removed
    // before the error is raised again, at level 0 so that no second position is added.
    const Case cases[] = {
        {"IsBlankPage(bitmap, 1)", "bad argument #2 to 'IsBlankPage' (userdata expected, got number)"},
        {"IsBlankPage()", "bad argument #1 to 'IsBlankPage' (userdata expected, got no value)"},
        {"IsBlankPage('page')", "bad argument #1 to 'IsBlankPage' (userdata expected, got string)"},
        {"IsBlankPage(io.stdout)", "bad argument #1 to 'IsBlankPage' (LBitmapData expected, got userdata)"},
        // A block too small for a record pointer, given the type's metatable
        // (taken away again before the collector could meet the block).
        {"local forged = newproxy(false) debug.setmetatable(forged, getmetatable(bitmap))\n"
         "local ok, message = pcall(function() local verdict = IsBlankPage(forged) return verdict end)\n"
         "debug.setmetatable(forged, nil) assert(not ok) error(message, 0)",
         "bad argument #1 to 'IsBlankPage' (LBitmapData expected, got userdata)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string error = Judge(MakeFilledRecord(kFormatGray, 10, 10, 255), c.call);
        // Searched as a substring, since Lua may put the chunk name and line before the message.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // A wrong argument raises a Lua error before anything is sent, so not even FAIL appears.
        EXPECT_TRUE(engine_.Messages().empty());
    }
    // The leading 1 is ignored: the handle is looked for at the last index, which is also why the
    // first case above complains about argument #2.
    EXPECT_EQ(Judge(MakeFilledRecord(kFormatGray, 10, 10, 255), "result = IsBlankPage(1, bitmap)"), "true");
}

TEST_F(IsBlankPageTest, OneResultWhateverCallBackDoes) {
    // This replaces the recording CallBack, so the test can check the result but not the messages.
    ASSERT_EQ(engine_.Run("function CallBack(m) error('no') end"), "");
    EXPECT_EQ(Judge(MakeFilledRecord(kFormatGray, 100, 100, 255),
                    "result = select('#', IsBlankPage(bitmap)) == 1 and IsBlankPage(bitmap)"),
              "true");
}

TEST_F(IsBlankPageTest, CancellationBeforeTheCallGivesFalseAndOk) {
    ASSERT_TRUE(engine_.CreateCancelEvent());
    ASSERT_TRUE(engine_.SignalCancelEvent());
    // The page is white and would be judged true, so false can only come from the cancellation.
    EXPECT_EQ(Judge(WhiteA4(kFormatGray)), "false");
    EXPECT_EQ(engine_.Messages(), kNotJudged);
    EXPECT_FALSE(IsCanceled());  // reset by the probe
}

namespace {
// A script function that deletes a handle's image, as the script method
// Delete does.
int DropImage(lua_State* L) {
    auto* handle = static_cast<BitmapHandle*>(lua_touserdata(L, 1));
    delete handle->record;
    // Cleared so that the command finds an empty handle and the engine does not free the record a
    // second time.
    handle->record = nullptr;
    return 0;
}
}  // namespace

TEST_F(IsBlankPageTest, ImageDeletedByCallBackDuringTheCallIsNotRead) {
    lua_register(engine_.State(), "DropImage", DropImage);
    // The recorder is kept in a local and called first, so messages are still collected. The image
    // goes at %20, after the command has started but before its verdict.
    ASSERT_EQ(engine_.Run("local record = CallBack\n"
                          "function CallBack(m) record(m); if m == 'IsBlankPage:%20' then DropImage(bitmap) end end"),
              "");
    // A gray page is judged on the record's own pixels, so with the record gone the verdict is
    // false even for white paper, while %100 and OK still follow.
    EXPECT_EQ(Judge(WhiteA4(kFormatGray)), "false");
    EXPECT_EQ(engine_.Messages(), kJudged);
    // A converted page is judged on the command's own copy.
    EXPECT_EQ(Judge(WhiteA4(kFormatRgb)), "true");
    EXPECT_EQ(engine_.Messages(), kJudged);
}

TEST_F(IsBlankPageTest, CallBackMayCallTheCommandAgain) {
    // Setting inner to false before the nested call stops the recursion: the nested call's own
    // messages find it no longer nil.
    ASSERT_EQ(engine_.Run("local record = CallBack\n"
                          "function CallBack(m) record(m); if inner == nil then "
                          "inner = false; inner = IsBlankPage(other) end end"),
              "");
    engine_.SetHandle("other", MakeFilledRecord(kFormatGray, 50, 50, 0));
    // The outer page is white and the inner one black, so a verdict carried over from the inner
    // call would show here as false.
    EXPECT_EQ(Judge(WhiteA4(kFormatGray)), "true");
    // The inner call's messages nest inside the outer "%20", which is not yet
    // the last percent sent while its CallBack runs.
    EXPECT_EQ(engine_.Messages(), (Strings{"IsBlankPage:%20", "IsBlankPage:%20", "IsBlankPage:%100", "IsBlankPage:OK",
                                           "IsBlankPage:%100", "IsBlankPage:OK"}));
    lua_getglobal(engine_.State(), "inner");
    EXPECT_TRUE(lua_isboolean(engine_.State(), -1) && !lua_toboolean(engine_.State(), -1));
    lua_pop(engine_.State(), 1);
}
