// The engine channel: message delivery, limits, builders, progress and
// cancellation.
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "lua_engine/engine.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <string>
#include <vector>

using Strings = std::vector<std::string>;

namespace {

int CountLines(const std::string& text, const std::string& line) {
    int count = 0;
    // Matches are counted anywhere in the text, not just at line starts. Each search resumes one
    // character after the last match.
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

class ChannelTest : public ::testing::Test {
protected:
    // The last percent sent is kept outside the engine object, so a new Engine alone would not
    // clear it. The progress tests count on starting from 0.
    void SetUp() override { engine_channel::testing::ForgetLastPercent(); }

    lua_State* L() { return engine_.State(); }

    Engine engine_;
};

}  // namespace

TEST_F(ChannelTest, BuildersSendEachMessageForm) {
    ReportOK(L(), "IsBlankPage");
    ReportFail(L(), "IsBlankPage");
    ReportFailWithDetail(L(), "toGray", "Memory full");
    ReportError(L(), "IsEqual", "No image");
    EXPECT_EQ(engine_.Messages(), (Strings{"IsBlankPage:OK", "IsBlankPage:FAIL", "toGray:FAIL - Memory full",
                                           "Error in function IsEqual - No image"}));
}

TEST_F(ChannelTest, MessagesThatDoNotFitTheScriptTextAreRefused) {
    struct Case {
        std::size_t length;
        bool delivered;
        int tooLongLines;
    };
    // The lengths sit on both sides of each change: 1987 still arrives, 1988 and 1989 are refused
    // with one error line, and from 1990 on there are two.
    for (const Case& c : {Case{1987, true, 0}, Case{1988, false, 1}, Case{1989, false, 1}, Case{1990, false, 2},
                          Case{5000, false, 2}}) {
        SCOPED_TRACE(c.length);
        engine_.ClearMessages();
        const std::string message(c.length, 'm');
        ::testing::internal::CaptureStderr();
        RunCallBack(L(), message.c_str());
        // The capture has to end within each round, because GoogleTest allows only one stderr
        // capture at a time.
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(CountLines(errors, "String too long\n"), c.tooLongLines);
        EXPECT_EQ(engine_.Messages(), c.delivered ? Strings{message} : Strings{});
        // The Lua stack must be empty after a refused message as well as after a delivered one.
        EXPECT_EQ(lua_gettop(L()), 0);
    }
}

TEST_F(ChannelTest, StackIsRestoredWhateverCallBackDoes) {
    // The callbacks return values nobody asked for, raise an error, are missing, or are not
    // callable.
    const char* callBacks[] = {
        "function CallBack(m) return 1, 2, 3 end",
        "function CallBack(m) error('refused') end",
        "CallBack = nil",
        "CallBack = 42",
    };
    for (const char* callBack : callBacks) {
        SCOPED_TRACE(callBack);
        ASSERT_EQ(engine_.Run(callBack), "");
        // Two values of different types lie on the stack before the call, so that a wrong pop or
        // an overwritten slot shows and not just a wrong height.
        lua_pushinteger(L(), 7);
        lua_pushstring(L(), "kept");
        ReportOK(L(), "IsBlankPage");
        ASSERT_EQ(lua_gettop(L()), 2);
        EXPECT_EQ(lua_tointeger(L(), 1), 7);
        EXPECT_STREQ(lua_tostring(L(), 2), "kept");
        lua_settop(L(), 0);
    }
}

TEST_F(ChannelTest, ProgressSuppressesARepeatedPercentAcrossCalls) {
    // A suppressed repeat still returns true, since false stands for cancellation. Only the
    // percent sent last is compared, so 20 goes out again after 100.
    EXPECT_TRUE(ReportProgress(L(), "IsBlankPage", 0));  // 0 is the percent "sent" at load
    EXPECT_TRUE(ReportProgress(L(), "IsBlankPage", 20));
    EXPECT_TRUE(ReportProgress(L(), "IsBlankPage", 20));
    EXPECT_TRUE(ReportProgress(L(), "IsBlankPage", 100));
    EXPECT_TRUE(ReportProgress(L(), "IsBlankPage", 20));
    EXPECT_EQ(engine_.Messages(), (Strings{"IsBlankPage:%20", "IsBlankPage:%100", "IsBlankPage:%20"}));
}

TEST_F(ChannelTest, ContextIsTextNotAFormat) {
    // Used as a format string, this context would make the formatting read arguments that do not
    // exist.
    EXPECT_TRUE(ReportProgress(L(), "Scan%d%s", 35));
    EXPECT_EQ(engine_.Messages(), Strings{"Scan%d%s:%35"});
}

TEST_F(ChannelTest, CancelledReportSendsNothingAndKeepsTheLastPercent) {
    ASSERT_TRUE(ReportProgress(L(), "IsBlankPage", 100));
    ASSERT_TRUE(engine_.CreateCancelEvent());
    ASSERT_TRUE(engine_.SignalCancelEvent());
    EXPECT_FALSE(ReportProgress(L(), "IsBlankPage", 20));
    // The signal was consumed: the next report goes through, and 20 is new.
    EXPECT_TRUE(ReportProgress(L(), "IsBlankPage", 20));
    // Had the cancelled call stored its 20, the second call would have been dropped as a repeat
    // and this list would end at 100.
    EXPECT_EQ(engine_.Messages(), (Strings{"IsBlankPage:%100", "IsBlankPage:%20"}));
}

TEST_F(ChannelTest, RepeatedPercentStillProbesTheEvent) {
    ASSERT_TRUE(ReportProgress(L(), "IsBlankPage", 20));
    ASSERT_TRUE(engine_.CreateCancelEvent());
    ASSERT_TRUE(engine_.SignalCancelEvent());
    // The percent is a repeat, yet the result is false: the probe comes before the check for
    // repeats.
    EXPECT_FALSE(ReportProgress(L(), "IsBlankPage", 20));
}

TEST_F(ChannelTest, ProbeWaitsOnlyWhenTheEventExists) {
    using Clock = std::chrono::steady_clock;
    // Returns the milliseconds one probe takes. The limits leave room for timer error: 35 lies
    // just under the 40 ms wait, and 20 is well clear of both no wait and a full one.
    auto timeProbe = [](bool expected) {
        const auto start = Clock::now();
        EXPECT_EQ(IsCanceled(), expected);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    EXPECT_LT(timeProbe(false), 20.0);  // no event: no wait
    ASSERT_TRUE(engine_.CreateCancelEvent());
    EXPECT_GE(timeProbe(false), 35.0);  // unsignalled: the 40 ms wait
    ASSERT_TRUE(engine_.SignalCancelEvent());
    EXPECT_LT(timeProbe(true), 20.0);  // signalled: seen at once and reset
    // The previous probe consumed the signal, so this one waits its full time again.
    EXPECT_GE(timeProbe(false), 35.0);
}

TEST_F(ChannelTest, ACallBackThatSendsAgainOnEveryMessageEnds) {
    lua_pushcclosure(
        L(),
        [](lua_State* state) {
            // Uses the state Lua passes in, as a lambda without captures cannot reach the fixture.
            ReportOK(state, "Again");
            return 0;
        },
        0);
    lua_setglobal(L(), "SendAgain");
    // Each message now sends another from inside its own delivery: ReportOK calls CallBack, which
    // calls SendAgain, which calls ReportOK.
    ASSERT_EQ(engine_.Run("local record = CallBack\n"
                          "function CallBack(m) record(m); SendAgain() end"),
              "");
    ReportOK(L(), "First");
    ASSERT_FALSE(engine_.Messages().empty());
    EXPECT_EQ(engine_.Messages().front(), "First:OK");
    // The nesting must be cut off somewhere. The test fixes only an upper bound, not the exact
    // depth.
    EXPECT_LT(engine_.Messages().size(), 200u);
    // Unwinding all the nested calls must leave nothing on the stack.
    EXPECT_EQ(lua_gettop(L()), 0);
}
