// blankpage against engine scripts that try to escape their limits, in one
// process and with --jobs 2: loading native code (the interpreter's own
// library holds luaopen_debug, whose debug.sethook removes the count hook),
// LuaJIT's string.buffer (raw pointers) or bytecode is a load error; C calls that run long (backtracking
// patterns, a plain search of a long needle, string.rep, table.sort of long
// strings) and loops of long instructions (string.upper of a long string,
// comparisons of long strings) end at --script-timeout as page errors.
// --allow-c-modules lets a script load a C module.
#include "fixtures/variant_catalog.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <csignal>

#include <dlfcn.h>

using namespace std::chrono_literals;

namespace {

// Generous: every case ends within a second or two, but the machine may be
// busy; a script that escapes runs for minutes.
constexpr auto kWait = 20s;

// The Lua library blankpage runs (this test links the same), which holds
// luaopen_debug.
std::string LuaLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&lua_newstate), &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

// A folder with two one-page files and the script, run with the script,
// --script-timeout 1 and --jobs.
struct EscapeRun {
    TempFolder folder{"escape"};
    std::string page = folder.Path("page.png");
    std::string other = folder.Path("other.png");
    std::string script = folder.Path("engine.lua");

    explicit EscapeRun(const std::string& scriptText) {
        const Variant& variant = FindVariant("png-gray8");
        std::string error;
        EXPECT_TRUE(WriteVariant(variant, {PaperPage(variant, 300, 400, 100, true)}, page, &error)) << error;
        EXPECT_TRUE(WriteVariant(variant, {PaperPage(variant, 300, 400, 100, false)}, other, &error)) << error;
        WriteWholeFile(script, "dir = '" + folder.Path() + "'\nlibrary = '" + LuaLibraryPath() +
                                   "'\ncdir = '" KTO_TEST_C_MODULE_DIR "'\n" + scriptText);
    }

    // Runs to the end, or kills the run when last has not appeared on its
    // standard error within kWait.
    RunResult Run(const std::string& jobs, const std::string& last, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {"--script", script, "--script-timeout", "1", "--jobs", jobs};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(page);
        arguments.push_back(other);
        Child child(arguments);
        if (!child.WaitForOutput(last, true, kWait)) {
            ADD_FAILURE() << "no '" << last << "' within the wait: the script escaped its limits";
            child.Signal(SIGKILL);
        }
        return child.Finish();
    }
};

}  // namespace

TEST(ScriptEscape, NativeCodeAndBytecodeAreLoadErrors) {
    const struct {
        const char* name;
        const char* script;
        const char* error;
    } cases[] = {
        {"debug from the interpreter's own library through require",
         "package.cpath = library\nlocal debug = require 'debug'\ndebug.sethook()\n",
         "engine.lua:5: module 'debug' not found"},
        {"debug through package.loadlib", "local open = package.loadlib(library, 'luaopen_debug')\n",
         "attempt to call field 'loadlib' (a nil value)"},
        {"a C module of one's own", "package.cpath = cdir .. '/?.so'\nrequire 'kto_test_c_module'\n",
         "module 'kto_test_c_module' not found"},
        {"raw memory through LuaJIT's string.buffer", "local pointer = require('string.buffer').new():put('x'):ref()\n",
         "module 'string.buffer' not found"},
        {"bytecode through loadstring", "assert(loadstring(string.dump(function() end)))\n",
         "binary chunks are not loaded (engine scripts run Lua source only)"},
        {"bytecode through require",
         "local file = io.open(dir .. '/evil.lua', 'wb') file:write(string.dump(function() end)) file:close()\n"
         "package.path = dir .. '/?.lua'\nrequire 'evil'\n",
         "evil.lua: binary chunks are not loaded (engine scripts run Lua source only)"},
    };
    for (const auto& c : cases) {
        for (const char* jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(c.name) + ", --jobs " + jobs);
            EscapeRun run(std::string(c.script) + "function JudgePage(page) while true do end end\n");
            const RunResult result = run.Run(jobs, c.error);
            EXPECT_EQ(result.exitCode, 2) << result.err;
            EXPECT_TRUE(Contains(result.err, "the engine script failed: ")) << result.err;
            EXPECT_EQ(result.out, "");
        }
    }
}

TEST(ScriptEscape, LongCallsAndLongInstructionsEndAtTheTimeout) {
    const struct {
        const char* name;
        const char* work;  // what JudgePage does, for minutes unless stopped
    } cases[] = {
        {"a backtracking find", "string.find(('a'):rep(40), ('a*'):rep(40) .. 'b')"},
        {"a backtracking match in a caught call", "while true do pcall(string.match, ('a'):rep(40),"
                                                  " ('(a*)'):rep(20) .. 'b') end"},
        {"a backtracking gsub", "string.gsub(('a'):rep(40), ('a*'):rep(40) .. 'b', 'x')"},
        {"a plain find of a long needle", "string.find(('a'):rep(2e6), ('a'):rep(1e6) .. 'b', 1, true)"},
        {"string.rep of the empty string", "while true do string.rep('', 2^31 - 1) end"},
        {"table.sort of one long string", "local s = ('x'):rep(2^20) local t = {} for i = 1, 1e5 do t[i] = s end"
                                          " table.sort(t)"},
        {"a loop of string.upper", "local s = ('x'):rep(2^25) while true do local u = s:upper() end"},
        {"a loop of string.upper in a coroutine",
         "local s = ('x'):rep(2^25) coroutine.wrap(function() while true do local u = s:upper() end end)()"},
        {"a loop comparing long strings",
         "local a, b = ('x'):rep(2^26) .. 'a', ('x'):rep(2^26) .. 'b' while true do local c = a < b end"},
    };
    for (const auto& c : cases) {
        for (const char* jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(c.name) + ", --jobs " + jobs);
            EscapeRun run(std::string("function JudgePage(page) ") + c.work + " return true end\n");
            const std::string timeout = ": page 1: the engine script ran longer than 1 second (--script-timeout)";
            const RunResult result = run.Run(jobs, "blankpage: " + run.other + timeout);
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_TRUE(Contains(result.err, "blankpage: " + run.page + timeout)) << result.err;
        }
    }
}

TEST(ScriptEscape, AllowCModulesLetsTheScriptRequireACModule) {
    EscapeRun run(
        "package.cpath = cdir .. '/?.so'\n"
        "local module = require 'kto_test_c_module'\n"
        "function JudgePage(page) blankpage.Log('answer ' .. module.answer) return IsBlankPage(page.bitmap) end\n");
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const RunResult allowed = run.Run(jobs, "answer 42", {"--allow-c-modules"});
        EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
        EXPECT_EQ(Lines(allowed.out).size(), 2u) << allowed.out;
        const RunResult refused = run.Run(jobs, "module 'kto_test_c_module' not found");
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
    }
}
