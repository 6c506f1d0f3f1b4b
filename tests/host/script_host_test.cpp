// The host's script state with the built module loaded: what scripts cannot
// reach, os.exit, the page records the host frees whatever a script did,
// the time and memory limits, cancellation, and error objects. The
// end-to-end cases (signals, the outputs) are in script_safety_test.cpp.
#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "host/judge/script_host.h"
#include "host_test_support.h"
#include "script_module_testing.h"
#include "status_testing.h"
#include "support/records.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <atomic>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace blankpage::page;
using namespace blankpage::judge;

namespace {

// A script host over the module, its messages and log lines recorded.
struct Host {
    // messages holds the current page's messages, as Judge empties it first; log is not emptied
    // and gathers lines from loading onwards.
    std::vector<std::string> messages, log;
    // Read through the listener whenever the host asks, so a test can change it after construction
    // and the next question sees the new value.
    std::atomic<bool> cancel{false};
    // Declared last so that it is destroyed first, while the vectors and the flag its callbacks
    // use still exist.
    std::unique_ptr<ScriptHost> host;

    // loadError null: the script must load. cancelled: cancellation is
    // asked for before the script runs.
    explicit Host(const std::string& script, const ScriptLimits& limits = {}, std::string* loadError = nullptr,
                  bool cancelled = false)
        : cancel(cancelled) {
        // The callbacks capture this, so a Host has to stay where it was built; the atomic member
        // already rules out copying and moving it.
        ScriptListener listener;
        listener.onModuleMessage = [this](const std::string& message) { messages.push_back(message); };
        listener.onLog = [this](const std::string& line) { log.push_back(line); };
        listener.cancelRequested = [this]() { return cancel.load(); };
        host = std::make_unique<ScriptHost>(TestModule(), listener, "test", true);
        // Set before the script runs, so that the limits cover loading too: a script that loops at
        // its top level is stopped inside this constructor.
        host->SetLimits(limits);
        // An empty message means the script loaded. A caller that passes loadError gets the text
        // either way and has to check it itself.
        const std::string error = host->RunScript(script, "=engine.lua").message();
        if (loadError != nullptr)
            *loadError = error;
        else
            EXPECT_EQ(error, "");
    }

    // Judges a white gray page (64 x 48 unless given) numbered number of pages.
    Judgement Judge(std::uint32_t number, std::uint32_t pages = 2, std::uint32_t width = 64,
                    std::uint32_t height = 48) {
        // Leaves just this page's messages, which lets a test compare the whole list exactly.
        messages.clear();
        // Each call hands over a new record filled with 255, white in gray, so nothing a script
        // did to an earlier page's image carries over.
        return host->Judge(PageFacts{"page.png", number, pages},
                           PageRecord(MakeFilledRecord(kFormatGray, width, height, 255)));
    }
};

// The bytes the C heap has handed out and not taken back, mapped blocks
// included (glibc; 0 where the allocator does not tell, as under ASan, whose
// leak check covers the same ground).
std::size_t HeapInUse() {
#if defined(__GLIBC__)
    // Both fields are needed: a 1 MiB page is above glibc's initial mmap threshold of 128 KiB, and
    // a block mapped that way is counted in hblkhd and not in uordblks.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    // With 0 before and after, the comparison of heap sizes holds trivially, and the other
    // expectations of the test still count.
    return 0;
#endif
}

}  // namespace

TEST(ScriptHost, TheStateOffersNoWayToForgeHandlesOrLoadNativeCode) {
    // The assertions run while the script loads, so one that fails becomes a load error, which the
    // constructor reports with the assertion's text, such as "newproxy".
    Host host(R"lua(
        assert(debug == nil and package.loaded.debug == nil, "debug")
        assert(not pcall(require, "debug"), "require debug")
        assert(newproxy == nil, "newproxy")
        assert(package.loadlib == nil, "loadlib")
        assert(package.loaded.ffi == nil and package.preload.ffi == nil, "ffi")
        assert(jit == nil and package.loaded.jit == nil, "jit")
        assert(not pcall(require, "string.buffer"), "string.buffer")
        assert(type(os.exit) == "function" and type(xpcall) == "function")
        function JudgePage(page) return IsBlankPage(page.bitmap) end
    )lua");
    // A white page must still come out blank, which shows that page handles and IsBlankPage work
    // in the restricted state.
    const Judgement judgement = host.Judge(1);
    EXPECT_TRUE(judgement.status.ok()) << judgement.status.message();
    EXPECT_TRUE(judgement.blank);
}

TEST(ScriptHost, OsExitIsAnErrorWhereverTheScriptCallsIt) {
    const struct {
        const char* where;
        const char* call;  // runs on page 1
    } cases[] = {
        {"in JudgePage", "os.exit(0)"},
        {"with a status", "os.exit(3)"},
        {"through pcall", "pcall(os.exit, 0)"},
        {"through xpcall", "xpcall(os.exit, function(e) return e end)"},
        {"in a coroutine", "coroutine.wrap(function() os.exit(0) end)()"},
        {"in a coroutine, caught", "coroutine.resume(coroutine.create(function() os.exit(0) end))"},
        {"in CallBack, whose errors the module drops",
         "function CallBack(m) CallBack = nil os.exit(0) end IsBlankPage(page.bitmap)"},
    };
    // Some cases catch the error, and in the CallBack case the module drops it, so a plain Lua
    // error would not reach the host from there. CallBack clears itself before it calls os.exit,
    // so it runs for the first message and not again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        Host host(std::string("function JudgePage(page) if page.number == 1 then ") + c.call +
                  " end return IsBlankPage(page.bitmap) end");
        const Judgement first = host.Judge(1);
        // The page has to fail even where the script caught the error and could go on to return a
        // verdict.
        EXPECT_FALSE(first.status.ok());
        EXPECT_TRUE(Contains(first.status.message(), "os.exit is not available to engine scripts"))
            << first.status.message();
        // Page 2 runs in the same Lua state but skips the branch, so the refusal on page 1 must
        // not outlast that page.
        const Judgement second = host.Judge(2);
        EXPECT_TRUE(second.status.ok()) << "the next page is judged: " << second.status.message();
    }
    std::string error;
    Host atLoad("pcall(os.exit, 0) function JudgePage(page) return true end", {}, &error);
    EXPECT_TRUE(Contains(error, "os.exit is not available to engine scripts")) << error;
}

TEST(ScriptHost, PageRecordsAreFreedWhateverTheScriptDidWithTheMetatable) {
    const struct {
        const char* what;
        const char* script;  // runs in JudgePage before IsBlankPage
        // False leaves the verdict unchecked and does not demand a failure; the checks on the heap
        // and on kept handles apply all the same.
        bool judged;         // every page gives a verdict
    } cases[] = {
        {"nothing", "", true},
        {"removes __gc", "getmetatable(page.bitmap).__gc = nil", true},
        {"puts its own __gc there", "getmetatable(page.bitmap).__gc = function() end", true},
        {"puts a __gc there that raises", "getmetatable(page.bitmap).__gc = function() error('no') end", false},
        {"keeps every handle", "kept = kept or {} kept[#kept + 1] = page.bitmap", true},
        {"keeps the handles and removes __gc",
         "kept = kept or {} kept[#kept + 1] = page.bitmap getmetatable(page.bitmap).__gc = nil", true},
        {"deletes the image", "page.bitmap:Delete()", true},
        {"calls __gc itself", "getmetatable(page.bitmap).__gc(page.bitmap)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // collectgarbage makes finalizers run within the page, where a changed __gc takes effect.
        // The result of IsBlankPage is dropped and true returned, so a deleted image does not
        // decide the verdict.
        Host host(std::string("function JudgePage(page) ") + c.script +
                  " IsBlankPage(page.bitmap) collectgarbage() return true end");
        // Pages of 1 MiB: the heap, whoever frees a page (the host, or the
        // module for a deleted image), must not grow by a page per page.
        const std::size_t before = HeapInUse();
        // A page is 1024 x 1024 samples of one byte, 1 MiB. If each page stayed allocated the heap
        // would grow by about 40 MiB, far beyond the 8 MiB allowed below for other growth.
        for (std::uint32_t number = 1; number <= 40; ++number) {
            const Judgement judgement = host.Judge(number, 40, 1024, 1024);
            if (c.judged) {
                EXPECT_TRUE(judgement.status.ok()) << judgement.status.message();
            }
            // Called after the last page as well, so the heap is not measured while that page is
            // still being held for judging.
            host.host->ReleasePage();
        }
        EXPECT_LT(HeapInUse(), before + (std::size_t{8} << 20)) << "40 pages of 1 MiB were judged";
        // Kept handles show no image afterwards.
        lua_State* L = host.host->State();
        // kept is a global of the script, so this chunk sees the same table; cases that keep
        // nothing loop over an empty one. On failure the error message is on top of the stack,
        // where the next line reads it.
        EXPECT_EQ(luaL_dostring(L, "for _, h in ipairs(kept or {}) do assert(h:Width() == nil) end"), 0)
            << lua_tostring(L, -1);
        lua_settop(L, 0);
    }
}

TEST(ScriptHost, ATimeLimitStopsAPageAndTheNextPageIsJudged) {
    const struct {
        const char* what;
        const char* script;  // runs on page 1
    } cases[] = {
        {"a loop", "while true do end"},
        {"a loop that catches the stop", "while true do pcall(function() while true do end end) end"},
        {"a loop in coroutines",
         "while true do coroutine.resume(coroutine.create(function() while true do end end)) end"},
        {"xpcall with a handler that never returns",
         "while true do xpcall(function() while true do end end, function() while true do end end) end"},
        {"a CallBack that never returns",
         "function CallBack(m) CallBack = nil while true do end end IsBlankPage(page.bitmap)"},
        {"a long string.rep between loops", "while true do local s = ('x'):rep(1000) end"},
    };
    // Several cases catch the stop and loop on, so raising it once would not end them: it has to
    // get past pcall, coroutines and error handlers until JudgePage is left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host host(std::string("function JudgePage(page) if page.number == 1 then ") + c.script +
                      " end return IsBlankPage(page.bitmap) end",
                  ScriptLimits{0.2, 0});
        const Judgement first = host.Judge(1);
        EXPECT_FALSE(first.status.ok());
        // A timeout and a cancellation both cut the script short; the failure kind is what tells
        // them apart.
        EXPECT_FALSE(first.status.Is(blankpage::page::Failure::Cancelled));
        EXPECT_EQ(first.status.message(), "the engine script ran longer than 0.2 seconds (--script-timeout)");
        // Page 1 used up its whole 0.2 seconds, so page 2 can succeed only if the time is counted
        // afresh for each page.
        const Judgement second = host.Judge(2);
        EXPECT_TRUE(second.status.ok()) << second.status.message();
    }
    std::string error;
    Host atLoad("while true do end", ScriptLimits{0.2, 0}, &error);
    EXPECT_EQ(error, "the engine script ran longer than 0.2 seconds (--script-timeout)");
}

TEST(ScriptHost, CancellationStopsTheScriptAtLoadAndInJudgePage) {
    Host host("function JudgePage(page) while true do pcall(function() while true do end end) end end");
    EXPECT_FALSE(host.host->Cancelled());
    // Set before Judge, so the request is already waiting when the loop starts, and the pcall
    // inside the loop must not swallow the stop.
    host.cancel = true;
    const Judgement judgement = host.Judge(1);
    EXPECT_FALSE(judgement.status.ok());
    EXPECT_TRUE(judgement.status.Is(blankpage::page::Failure::Cancelled));
    EXPECT_TRUE(host.host->Cancelled());
    std::string error;
    // The last argument sets the flag in the member initializer, ahead of RunScript. Setting
    // atLoad.cancel afterwards would be too late, since the script runs inside the constructor.
    Host atLoad("while true do pcall(function() while true do end end) end", {}, &error, true);
    EXPECT_EQ(error, "cancelled");
    EXPECT_TRUE(atLoad.host->Cancelled());
}

TEST(ScriptHost, AMemoryLimitStopsAHungryPageAndTheNextPageIsJudged) {
    const struct {
        const char* what;
        const char* script;  // runs on page 1
        bool judged;         // the script recovers and gives a verdict
    } cases[] = {
        {"a growing table", "local t = {} for i = 1, 1e9 do t[i] = {} end", false},
        {"a huge string", "local s = ('x'):rep(64 * 1024 * 1024)", false},
        {"doubling strings in a global", "big = 'x' while true do big = big .. big end", false},
        {"a refusal it catches", "pcall(function() local t = {} for i = 1, 1e9 do t[i] = {} end end)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed page 1 never reaches "big = nil", so its global string survives into page 2,
        // which clears it before judging. The doubling stops at 2^24 bytes at the latest, as that
        // string alone takes the full 16 MiB.
        Host host(std::string("function JudgePage(page) if page.number == 1 then ") + c.script +
                      " end big = nil return IsBlankPage(page.bitmap) end",
                  ScriptLimits{0, std::uint64_t{16} << 20});
        const Judgement first = host.Judge(1);
        // In the case that recovers, the table is local to the function pcall ran, so it is
        // garbage once the error is caught and the page can still be judged.
        EXPECT_EQ(first.status.ok(), c.judged) << first.status.message();
        if (!c.judged) {
            EXPECT_EQ(first.status.message(), "the engine script needs more than 16 MiB of memory (--script-memory)");
        }
        const Judgement second = host.Judge(2);
        EXPECT_TRUE(second.status.ok()) << second.status.message();
    }
}

TEST(ScriptHost, TheModuleGivesUpWhenTheCancellationEventIsSignalled) {
    // What the host's watcher does on the first request to stop; the script
    // is not stopped here, so it sees the module's answer.
    Host host("function JudgePage(page) return IsBlankPage(page.bitmap) end");
    // The run without an event is the baseline: progress at 20 and 100, then OK.
    EXPECT_TRUE(host.Judge(1).status.ok());
    EXPECT_EQ(host.messages, (std::vector<std::string>{"IsBlankPage:%20", "IsBlankPage:%100", "IsBlankPage:OK"}));
    char name[kCancelEventNameSize];
    // The name is made from this process's id, as the module runs in the same process as the test.
    FormatCancelEventName(name, platform::CurrentProcessId());
    platform::EventHandle event = platform::CreateNamedEvent(name);
    ASSERT_NE(event, nullptr);
    // Signalled before the page starts, so the module gives up before its first progress message.
    ASSERT_TRUE(platform::SignalNamedEvent(event));
    const Judgement judgement = host.Judge(2);
    // The name belongs to the process and not to this host, so a signalled event left behind could
    // cancel judgements in later tests.
    platform::DestroyNamedEvent(event, name);
    // Giving up is no error to the host: the script gets an ordinary answer, not blank, and
    // returns it.
    EXPECT_TRUE(judgement.status.ok()) << judgement.status.message();
    EXPECT_FALSE(judgement.blank) << "a cancelled judgement is not blank";
    EXPECT_EQ(host.messages, (std::vector<std::string>{"IsBlankPage:OK"}));
}

TEST(ScriptHost, ErrorObjectsThatAreNotStringsAreReported) {
    const struct {
        const char* raise;
        const char* error;
    } cases[] = {
        {"error({})", "engine script error: (error object is a table value)"},
        {"error()", "engine script error: (error object is a nil value)"},
        {"error(setmetatable({}, {__tostring = function() return 'paper jam' end}))", "engine script error: paper jam"},
        {"local function f() return f() + 1 end f()", "stack overflow"},
        // "C stack overflow" in Lua 5.1, "stack overflow" in LuaJIT.
        {"local t = setmetatable({}, {__index = function(t, k) return t[k] end}) return t.x", "stack overflow"},
    };
    // In the first overflow case the "+ 1" matters: without it f would be a tail call, which uses
    // no stack and would loop without end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raise);
        // Nothing but "end" follows the case's text, because Lua allows a return only as the last
        // statement of a block.
        Host host(std::string("function JudgePage(page) ") + c.raise + " end");
        const Judgement judgement = host.Judge(1);
        EXPECT_FALSE(judgement.status.ok());
        // A part of the message is enough, since the text around "stack overflow" differs between
        // interpreters.
        EXPECT_TRUE(Contains(judgement.status.message(), c.error)) << judgement.status.message();
    }
}
