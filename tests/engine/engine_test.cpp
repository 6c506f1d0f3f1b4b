// The engine stand-in's host services: the message listener, releasing a
// handle through the type's __gc, protected calls and named chunks, error
// objects as text, the memory limit and the interrupt check.
#include "bitmap/bitmap_methods.h"
#include "lua_engine/engine.h"
#include "platform/allocation_faults.h"
#include "support/records.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstring>

using platform::testing::LiveBlocks;

// PushMessageFunction leaves a function on the stack and lua_setfield names it Message, so
// CallBack and Message can both be heard by one listener. While a listener is set, Messages()
// stays empty; a null listener sends later messages to the record, which then holds "three" alone
// because the first two were never kept there.
TEST(Engine, ListenerReceivesTheMessagesInsteadOfTheRecord) {
    Engine engine;
    std::vector<std::string> heard;
    engine.SetMessageListener([&heard](const std::string& message) { heard.push_back(message); });
    lua_State* L = engine.State();
    engine.PushMessageFunction();
    lua_setfield(L, LUA_GLOBALSINDEX, "Message");
    EXPECT_EQ(engine.Run("CallBack('one') Message('two')"), "");
    EXPECT_EQ(heard, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(engine.Messages().empty());
    engine.SetMessageListener(nullptr);
    EXPECT_EQ(engine.Run("CallBack('three')"), "");
    EXPECT_EQ(engine.Messages(), (std::vector<std::string>{"three"}));
}

TEST(Engine, ReleaseHandleFreesTheRecordThroughTheTypesGc) {
    Engine engine(kto_bitmap_methods(), kto_bitmap_meta());
    lua_State* L = engine.State();
    // Counted after the engine is built and before the record exists, so that the difference is
    // the record's blocks alone.
    const std::int64_t before = LiveBlocks();
    BitmapHandle* handle = engine.PushHandle(MakeFilledRecord(kFormatGray, 5, 4, 255));
    EXPECT_EQ(LiveBlocks(), before + 2);  // the record and its pixels
    // lua_setfield pops the handle, and the global keeps the userdata from being collected, which
    // is why handle may still be read after the release.
    lua_setfield(L, LUA_GLOBALSINDEX, "page");
    lua_getglobal(L, "page");
    const int top = lua_gettop(L);
    EXPECT_EQ(engine.ReleaseHandle(-1), "");
    EXPECT_EQ(lua_gettop(L), top);
    lua_pop(L, 1);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(handle->record, nullptr);
    // The script's handle now shows no image.
    EXPECT_EQ(engine.Run("assert(page:Width() == nil)"), "");
    lua_pushnumber(L, 1);
    EXPECT_NE(engine.ReleaseHandle(-1), "") << "a number has no __gc";
    lua_pop(L, 1);
}

// ProtectedCall hands its pointer to the function as argument 1 and returns the error's text, or
// "" on success. luaL_error adds a position only when a Lua function made the call, so "refused"
// comes back bare. A chunk name starting with "=" is shown as it stands and one starting with "@"
// as a file name; both head the message as name:line.
TEST(Engine, ProtectedCallAndNamedChunksReportErrors) {
    Engine engine;
    int seen = 0;
    auto raises = [](lua_State* L) -> int {
        ++*static_cast<int*>(lua_touserdata(L, 1));
        return luaL_error(L, "refused");
    };
    EXPECT_EQ(engine.ProtectedCall(raises, &seen), "refused");
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(engine.ProtectedCall([](lua_State*) -> int { return 0; }, nullptr), "");
    EXPECT_EQ(engine.Run("error('stop')", "=my_engine.lua"), "my_engine.lua:1: stop");
    // rfind with position 0 can match only at the start, which makes this a prefix test and leaves
    // the parser's wording open.
    EXPECT_EQ(engine.Run("x = ", "@scripts/broken.lua").rfind("scripts/broken.lua:1:", 0), 0u);
}

TEST(Engine, ErrorObjectsThatAreNotStringsBecomeText) {
    Engine engine;
    // error(42, 0) needs level 0: at the default level Lua puts a position in front of a number as
    // it does with a string. A __tostring that returns a table gives no text, so the value's type
    // is named instead.
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"error({})", "(error object is a table value)"},
        {"error()", "(error object is a nil value)"},
        {"error(true)", "(error object is a boolean value)"},
        {"error(42, 0)", "42"},
        {"error(setmetatable({}, {__tostring = function() return 'described' end}))", "described"},
        {"error(setmetatable({}, {__tostring = function() return {} end}))", "(error object is a table value)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string error = engine.Run(c.script);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // A __tostring that raises: Lua 5.1 hands the new error to the handler,
    // LuaJIT reports the failed handling.
    const std::string error = engine.Run("error(setmetatable({}, {__tostring = function() error('again') end}))");
    EXPECT_TRUE(error.find("again") != std::string::npos || error == "error in error handling") << error;
    auto raisesTable = [](lua_State* L) -> int {
        lua_newtable(L);
        return lua_error(L);
    };
    EXPECT_EQ(engine.ProtectedCall(raisesTable, nullptr), "(error object is a table value)");
    EXPECT_EQ(lua_gettop(engine.State()), 0);
}

TEST(Engine, MemoryLimitRefusesGrowthAndTheStateRecovers) {
    Engine engine;
    // The limit counts what the libraries already use, so the 4 MiB of headroom is added to what a
    // new engine holds.
    const std::size_t baseline = engine.MemoryInUse();
    ASSERT_TRUE(engine.SetMemoryLimit(baseline + (std::size_t{4} << 20)));
    EXPECT_FALSE(engine.MemoryRefused());
    // The limit is reached in steps, in one request of 64 MiB, by doubling (2^22 bytes, the whole
    // headroom, after 22 rounds), and again after a pcall swallowed the first refusal.
    const struct {
        const char* name;
        const char* script;
    } hogs[] = {
        {"a growing table", "local t = {} for i = 1, 1e8 do t[i] = i end"},
        {"one huge string", "local s = string.rep('x', 64 * 1024 * 1024)"},
        {"doubling strings", "local s = 'x' while true do s = s .. s end"},
        {"a caught refusal, then more", "local t = {} pcall(function() for i = 1, 1e8 do t[i] = {} end end) "
                                        "for i = 1, 1e8 do t[#t + 1] = {} end"},
    };
    for (const auto& hog : hogs) {
        SCOPED_TRACE(hog.name);
        // Cleared for each hog, or the mark left by the one before would satisfy the check below.
        engine.ClearMemoryRefusal();
        EXPECT_NE(engine.Run(hog.script).find("not enough memory"), std::string::npos);
        EXPECT_TRUE(engine.MemoryRefused());
        EXPECT_EQ(engine.CollectGarbage(), "");
        // Within half the headroom: what the hog held is free again (LuaJIT
        // keeps its grown string table, so not every byte comes back).
        EXPECT_LT(engine.MemoryInUse(), baseline + (std::size_t{2} << 20))
            << "the refused script's memory is free again";
        EXPECT_EQ(engine.Run("local t = {} for i = 1, 1000 do t[i] = tostring(i) end"), "");
    }
    // 0 lifts the limit: a string of 8 MiB, twice the old headroom, can now be made.
    ASSERT_TRUE(engine.SetMemoryLimit(0));
    engine.ClearMemoryRefusal();
    EXPECT_EQ(engine.Run("local s = string.rep('x', 8 * 1024 * 1024)"), "");
    EXPECT_FALSE(engine.MemoryRefused());
}

TEST(Engine, InterruptStopsCodeThatCatchesErrorsOrHidesInCoroutines) {
    Engine engine;
    bool stop = false;
    int asked = 0;
    // A null answer lets the code go on; text stops it and becomes the error. stop and asked are
    // captured by reference, so the test changes the answer without setting the check again.
    engine.SetInterruptCheck([&]() -> const char* {
        ++asked;
        return stop ? "stop now" : nullptr;
    });
    // Without a stop, code runs to its end; the check is asked now and then.
    EXPECT_EQ(engine.Run("local n = 0 for i = 1, 1e6 do n = n + i end assert(n == 500000500000)"), "");
    EXPECT_GT(asked, 0);
    EXPECT_LT(asked, 1000000 / 100);
    stop = true;
    // A stop raised just once would be swallowed by pcall or coroutine.resume and the outer loop
    // would go on for ever, so for those scripts Run returns only if the stop keeps coming.
    const struct {
        const char* name;
        const char* script;
    } loops[] = {
        {"a loop", "while true do end"},
        {"a loop that catches", "while true do pcall(function() while true do end end) end"},
        {"a loop that catches twice", "while true do pcall(pcall, function() while true do end end) end"},
        {"a loop that catches and raises again",
         "while true do local ok, e = pcall(function() while true do end end) end"},
        {"a loop in a coroutine",
         "while true do coroutine.resume(coroutine.create(function() while true do end end)) end"},
        {"a wrapped coroutine, caught", "while true do pcall(coroutine.wrap(function() while true do end end)) end"},
        {"a loop inside string.gsub",
         "while true do pcall(string.gsub, ('x'):rep(100), '.', function() while true do end end) end"},
        {"a loop inside table.sort",
         "pcall(table.sort, {3, 2, 1}, function() while true do end end) while true do end"},
        {"recursion that catches", "local function f() pcall(f) while true do end end f()"},
    };
    for (const auto& loop : loops) {
        SCOPED_TRACE(loop.name);
        EXPECT_NE(engine.Run(loop.script).find("stop now"), std::string::npos);
    }
    // Once the check lets code go, the state runs normally again.
    stop = false;
    EXPECT_EQ(engine.Run("local n = 0 for i = 1, 1e5 do n = n + 1 end assert(n == 1e5)"), "");
    engine.SetInterruptCheck(nullptr);
    asked = 0;
    stop = true;
    EXPECT_EQ(engine.Run("for i = 1, 1e6 do end"), "");
    EXPECT_EQ(asked, 0) << "no hook once the check is removed";
}

TEST(Engine, PlainGcReadsNoRecordFromABlockSmallerThanAHandle) {
    Engine engine;
    lua_State* L = engine.State();
    const std::int64_t before = LiveBlocks();
    // The blocks are empty or one byte short of a handle, and filled with 0xff so that a pointer
    // read from one would not be null. The metatable gives them the same __gc as real handles.
    for (std::size_t size : {std::size_t{0}, sizeof(BitmapHandle) - 1}) {
        std::memset(lua_newuserdata(L, size), 0xff, size);
        luaL_getmetatable(L, kBitmapTypeName);
        lua_setmetatable(L, -2);
        lua_pop(L, 1);
    }
    engine.SetHandle("page", MakeFilledRecord(kFormatGray, 5, 4, 255));
    // Lua 5.1 calls __gc in one collection and frees the userdata in a later one, hence two. The
    // full-size handle shows that a real record is still freed.
    EXPECT_EQ(engine.Run("page = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(LiveBlocks(), before);
}
