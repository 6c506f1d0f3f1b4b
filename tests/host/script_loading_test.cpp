// What the host's script state loads: Lua source through load,
// loadstring, loadfile, dofile and require as the interpreter's own do, no
// binary chunk through any of them, native modules only with
// allowCModules; and the watchdog, which stops a loop of long C calls and a
// cancelled run at the next instruction.
#include "host/judge/script_host.h"
#include "host_test_support.h"
#include "script_module_testing.h"
#include "status_testing.h"
#include "support/lua_chunk_testing.h"
#include "support/records.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <dlfcn.h>

using namespace blankpage::judge;
using blankpage::page::PageRecord;
using namespace std::chrono_literals;

namespace {

// The file of the Lua library this process runs (liblua5.1 or libluajit),
// which holds luaopen_debug.
std::string LuaLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&lua_newstate), &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

// A folder with Lua files for the loaders: text.lua and hashbang.lua
// (source, the second after a "#!" line), binary.lua and
// hashbang_binary.lua (a chunk of bytecode, made by the interpreter).
struct ChunkFiles {
    TempFolder folder{"chunks"};

    ChunkFiles() {
        WriteWholeFile(folder.Path("text.lua"), "return 'from source', ...\n");
        WriteWholeFile(folder.Path("hashbang.lua"), "#!/usr/bin/lua\nreturn 'after the line'\n");
        WriteWholeFile(folder.Path("broken.lua"), "return 1 +\n");
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        EXPECT_EQ(luaL_dostring(L, "return string.dump(function() return 'from bytecode' end)"), 0);
        std::size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        const std::string bytecode(bytes, length);
        lua_close(L);
        WriteWholeFile(folder.Path("binary.lua"), bytecode);
        WriteWholeFile(folder.Path("hashbang_binary.lua"), "#!/usr/bin/lua\n" + bytecode);
    }

    // Lua code that defines dir and bytecode (the dump of a function).
    std::string Prelude() const {
        return "dir = '" + folder.Path() + "'\n" +
               "bytecode = string.dump(function() return 'from bytecode' end)\n"
               "package.path = dir .. '/?.lua'\n";
    }
};

// The results of body (a function's body) as text, run in L after prelude.
std::string Outcome(lua_State* L, const std::string& prelude, const std::string& body) {
    const std::string chunk = prelude + R"lua(
        local function show(...)
            local out = {}
            for i = 1, select("#", ...) do out[#out + 1] = type((select(i, ...))) .. ":" .. tostring((select(i, ...))) end
            return table.concat(out, "|")
        end
        local function call(ok, f, ...)
            if not ok then return show(ok, f, ...) end
            if type(f) == "function" then return show(ok, pcall(f)) end
            return show(ok, f, ...)
        end
        return call(pcall(function() )lua" +
                              body + " end))";
    return ChunkResult(L, chunk);
}

// A script host whose state tests run code in directly.
std::unique_ptr<ScriptHost> MakeHost(const ScriptLimits& limits = {}, std::atomic<bool>* cancel = nullptr) {
    ScriptListener listener;
    if (cancel != nullptr) listener.cancelRequested = [cancel]() { return cancel->load(); };
    auto host = std::make_unique<ScriptHost>(TestModule(), listener, "test", true);
    host->SetLimits(limits);
    return host;
}

}  // namespace

TEST(ScriptLoading, SourceLoadsAsWithTheInterpretersOwnLoaders) {
    const ChunkFiles files;
    const char* const cases[] = {
        "return loadstring('return 1 + 1')",
        "return loadstring('return ...', 'named')",
        "return loadstring('return +')",
        "return loadstring('error(\"x\")', '=mine')",
#if !defined(LUAJIT_VERSION)
        // LuaJIT's load takes a string too, and loadstring is the same
        // function; the host's are Lua 5.1's in both.
        "return loadstring()",
        "return load('return 1')",
#endif
        "local parts = {'return ', '4', '2', nil} local i = 0"
        " return load(function() i = i + 1 return parts[i] end)",
        "return load(function() return nil end)",
        "local done return load(function() if done then return nil end done = true return 42 end)",
        "return load(function() return {} end)",
        "return load(function() error('in the reader') end)",
        "return load(function() return 'return (' end, '=pieces')",
        "return loadfile(dir .. '/text.lua')",
        "return loadfile(dir .. '/hashbang.lua')",
        "return loadfile(dir .. '/broken.lua')",
        "return loadfile(dir .. '/missing.lua')",
        "return dofile(dir .. '/text.lua')",
        "return dofile(dir .. '/hashbang.lua')",
        "return dofile(dir .. '/broken.lua')",
        "return dofile(dir .. '/missing.lua')",
        "return require('text')",
        "return require('hashbang')",
        "return require('broken')",
        "package.path = nil return require('elsewhere')",
    };
    lua_State* plain = luaL_newstate();
    luaL_openlibs(plain);
    const std::unique_ptr<ScriptHost> host = MakeHost();
    for (const char* body : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(Outcome(host->State(), files.Prelude(), body), Outcome(plain, files.Prelude(), body));
        // require keeps what it loaded: the next case starts afresh.
        for (lua_State* L : {plain, host->State()}) {
            lua_getglobal(L, "package");
            lua_getfield(L, -1, "loaded");
            for (const char* name : {"text", "hashbang", "broken"}) {
                lua_pushnil(L);
                lua_setfield(L, -2, name);
            }
            lua_pop(L, 2);
        }
    }
    lua_close(plain);
}

TEST(ScriptLoading, NoLoaderRunsABinaryChunk) {
    const ChunkFiles files;
    const struct {
        const char* name;
        const char* body;
    } cases[] = {
        {"loadstring", "return loadstring(bytecode)"},
        {"loadstring, named", "return loadstring(bytecode, '=dumped')"},
        {"load in one piece", "local done return load(function() if done then return nil end done = true"
                              " return bytecode end)"},
        {"load byte by byte", "local i = 0 return load(function() i = i + 1 return bytecode:sub(i, i) end)"},
        {"loadfile", "return loadfile(dir .. '/binary.lua')"},
        {"loadfile after a #! line", "return loadfile(dir .. '/hashbang_binary.lua')"},
        {"dofile", "return dofile(dir .. '/binary.lua')"},
        {"dofile after a #! line", "return dofile(dir .. '/hashbang_binary.lua')"},
        {"require", "return require('binary')"},
        {"require after a #! line", "return require('hashbang_binary')"},
    };
    lua_State* plain = luaL_newstate();
    luaL_openlibs(plain);
    const std::unique_ptr<ScriptHost> host = MakeHost();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string own = Outcome(plain, files.Prelude(), c.body);
        const std::string hosts = Outcome(host->State(), files.Prelude(), c.body);
        // The interpreter's own loaders run each of these chunks, except
        // LuaJIT's, which refuses bytecode after a "#!" line.
#if defined(LUAJIT_VERSION)
        const bool ownRunsIt = !Contains(c.name, "#!");
#else
        const bool ownRunsIt = true;
#endif
        if (ownRunsIt) {
            EXPECT_TRUE(Contains(own, "string:from bytecode")) << own;
        }
        EXPECT_FALSE(Contains(hosts, "from bytecode")) << hosts;
        EXPECT_TRUE(Contains(hosts, "binary chunks are not loaded (engine scripts run Lua source only)")) << hosts;
    }
    lua_close(plain);
}

TEST(ScriptLoading, NativeModulesLoadOnlyWhenAllowed) {
    const std::string library = LuaLibraryPath();
    ASSERT_FALSE(library.empty());
    const std::string prelude = "cdir = '" KTO_TEST_C_MODULE_DIR "'\nlibrary = '" + library + "'\n";
    const struct {
        const char* name;
        const char* body;
        const char* closed;   // the outcome without allowCModules
        const char* allowed;  // with it
    } probes[] = {
        {"the module beside the tests", "package.cpath = cdir .. '/?.so' return require('kto_test_c_module').answer",
         "module 'kto_test_c_module' not found", "true|number:42"},
        {"debug from the interpreter's own library", "package.cpath = library return type(require('debug').sethook)",
         "module 'debug' not found", "true|string:function"},
        {"package.loadlib", "return type(package.loadlib(library, 'luaopen_debug'))",
         "attempt to call field 'loadlib' (a nil value)", "true|string:function"},
        {"the searchers", "return #package.loaders", "true|number:2", "true|number:4"},
        {"package.cpath", "return package.cpath == ''", "true|boolean:true", "true|boolean:false"},
    };
    for (const bool allowed : {false, true}) {
        for (const auto& probe : probes) {
            SCOPED_TRACE(std::string(probe.name) + (allowed ? ", allowed" : ", closed"));
            ScriptLimits limits;
            limits.allowCModules = allowed;
            const std::unique_ptr<ScriptHost> host = MakeHost(limits);
            const std::string outcome = Outcome(host->State(), prelude, probe.body);
            EXPECT_TRUE(Contains(outcome, allowed ? probe.allowed : probe.closed)) << outcome;
        }
    }
    // Allowed and then not: closed again.
    ScriptLimits limits;
    limits.allowCModules = true;
    const std::unique_ptr<ScriptHost> host = MakeHost(limits);
    host->SetLimits(ScriptLimits{});
    const std::string outcome =
        Outcome(host->State(), prelude, "package.cpath = cdir .. '/?.so' return require('kto_test_c_module')");
    EXPECT_TRUE(Contains(outcome, "module 'kto_test_c_module' not found")) << outcome;
}

namespace {

// slow(): 20 ms in C, the calls counted; a loop of it stands for any C
// call that takes long (string.upper of a long string).
std::atomic<int> slowCalls{0};

PageRecord WhitePage() { return PageRecord(MakeFilledRecord(kFormatGray, 64, 48, 255)); }

int Slow(lua_State*) {
    ++slowCalls;
    std::this_thread::sleep_for(20ms);
    return 0;
}

}  // namespace

TEST(ScriptLoading, TheWatchdogStopsALoopOfLongCCallsSoonAfterTheDeadline) {
    // About 10 calls fit in the 0.2 s; the count hook alone would let some
    // 3,000 run (a minute) before it asked.
    for (const char* loop : {"while true do slow() end", "coroutine.wrap(function() while true do slow() end end)()"}) {
        SCOPED_TRACE(loop);
        const std::unique_ptr<ScriptHost> host = MakeHost(ScriptLimits{0.2, 0});
        lua_register(host->State(), "slow", Slow);
        ASSERT_EQ(host->RunScript(std::string("function JudgePage(page) ") + loop + " end", "=engine.lua").message(),
                  "");
        slowCalls = 0;
        const Judgement judgement = host->Judge(PageFacts{"page.png", 1, 1}, WhitePage());
        EXPECT_FALSE(judgement.status.ok());
        EXPECT_FALSE(judgement.status.Is(blankpage::page::Failure::Cancelled));
        EXPECT_EQ(judgement.status.message(), "the engine script ran longer than 0.2 seconds (--script-timeout)");
        EXPECT_LT(slowCalls, 100);
    }
}

TEST(ScriptLoading, TheWatchdogStopsALoopOfLongCCallsWhenCancelled) {
    std::atomic<bool> cancel{false};
    const std::unique_ptr<ScriptHost> host = MakeHost({}, &cancel);
    lua_register(host->State(), "slow", Slow);
    ASSERT_EQ(host->RunScript("function JudgePage(page) while true do slow() end end", "=engine.lua").message(), "");
    slowCalls = 0;
    std::thread canceller([&cancel]() {
        for (int waited = 0; slowCalls < 3 && waited < 10000; ++waited) std::this_thread::sleep_for(1ms);
        cancel = true;
    });
    const Judgement judgement = host->Judge(PageFacts{"page.png", 1, 1}, WhitePage());
    canceller.join();
    EXPECT_TRUE(judgement.status.Is(blankpage::page::Failure::Cancelled));
    EXPECT_EQ(judgement.status.message(), "cancelled");
    EXPECT_LT(slowCalls, 100);
}
