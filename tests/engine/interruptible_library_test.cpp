// The engine's copies of the library functions that can run long
// (interruptible_library.h): a table of calls gives the same results,
// captures and errors as the interpreter's own functions in a plain state;
// each long call stops inside itself when the interrupt check says so; the
// matcher's recursion is bounded; and InterruptSoon stops a loop of C calls
// at its next instruction, in a coroutine too.
#include "lua_engine/engine.h"
#include "lua_engine/interruptible_library.h"
#include "support/lua_chunk_testing.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace {

// Defines show(...) -> "type:value|..." and check(f) -> show(pcall(f)), and
// runs "return check(function() BODY end)"; the text it returns, or the
// error of the chunk itself.
const char* const kPrelude = R"lua(
    local function text(v)
        if type(v) == "table" then
            local keys = {}
            for k in pairs(v) do keys[#keys + 1] = tostring(k) end
            table.sort(keys)
            local parts = {}
            for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. tostring(v[tonumber(k) or k]) end
            return "{" .. table.concat(parts, ",") .. "}"
        end
        return tostring(v)
    end
    function show(...)
        local out = {}
        for i = 1, select("#", ...) do
            local v = select(i, ...)
            out[#out + 1] = type(v) .. ":" .. text(v)
        end
        return table.concat(out, "|")
    end
    function check(f) return show(pcall(f)) end
)lua";

// Runs body through the prelude's check, so L must have run kPrelude first. Results and errors
// both come back as one string that starts with pcall's verdict: "return ('hello'):find('l+')"
// gives "boolean:true|number:3|number:4", and a body that raises gives "boolean:false|" and the
// error. A table is written with its keys sorted as text (1, 10, 2), so the order in which pairs
// visits them does not matter.
std::string Outcome(lua_State* L, const std::string& body) {
    return ChunkResult(L, "return check(function() " + body + " end)");
}

// A plain state with the interpreter's own libraries.
struct PlainState {
    lua_State* L = luaL_newstate();
    PlainState() {
        luaL_openlibs(L);
        // Outcome needs the prelude's globals in this state. A failure is only recorded here, with
        // EXPECT, because googletest's fatal ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(luaL_dostring(L, kPrelude), 0);
    }
    ~PlainState() { lua_close(L); }
};

// Compares the C function stored at library.name with copy. lua_tocfunction gives null for
// anything that is not a C function, so a replaced or missing entry of an existing library counts
// as no match. Both pushed values are popped again, which leaves the stack as it was.
bool IsCopy(lua_State* L, const char* library, const char* name, lua_CFunction copy) {
    lua_getfield(L, LUA_GLOBALSINDEX, library);
    lua_getfield(L, -1, name);
    const bool same = lua_tocfunction(L, -1) == copy;
    lua_pop(L, 2);
    return same;
}

}  // namespace

// No expected result is written down: each body runs in the plain state first, and what the
// interpreter's own functions give there is what the engine must give. The table therefore serves
// whichever interpreter the tests are built with, as long as a case avoids the differences named
// below.
TEST(InterruptibleLibrary, TheCopiesGiveTheResultsOfTheInterpretersOwnFunctions) {
    // Left out on purpose: what LuaJIT's matcher does differently from Lua
    // 5.1's (%g, a '\0' in a pattern), and patterns nested deeper than the
    // copies' limit (below).
    const char* const cases[] = {
        // string.find: plain, init, anchors, captures, position captures, %b, %f
        "return ('hello world'):find('o w')",
        "return ('hello world'):find('o', 6)",
        "return ('hello'):find('l+')",
        "return ('hello'):find('', 10)",
        "return ('hello'):find('', -10)",
        "return ('hello'):find('l', -2)",
        "return ('a.b'):find('.', 1, true)",
        "return ('a+b'):find('+', 1, true)",
        "return ('a+b'):find('+', 1)",
        "return ('abc'):find('^b')",
        "return ('abc'):find('^a')",
        "return ('abc'):find('c$')",
        "return ('a$b'):find('$b')",
        "return ('key = value'):find('(%w+)%s*=%s*(%w+)')",
        "return ('hello'):find('()ll()')",
        "return ('THE (quick) fox'):find('%((%a+)%)')",
        "return ('f(a(b)c)d'):find('%b()')",
        "return ('f(a(b c)d'):find('%b()')",
        "return ('THE (quick) fox'):find('%f[%a]%a+', 5)",
        "return ('hello'):find('%f[%l]')",
        "return ('x]'):find('[%]]')",
        "return ('a]b'):find('[]]')",
        "return ('a-b'):find('[a-]', 2)",
        "return ('aXb'):find('[^%l]')",
        "return ('aaab'):find('a-b')",
        "return ('ab'):find('b*')",
        "return (''):find('')",
        "return ('x'):find('x', 2)",
        // string.match
        "return ('2024-01-05'):match('(%d+)-(%d+)-(%d+)')",
        "return ('  trim me  '):match('^%s*(.-)%s*$')",
        "return ('aaa'):match('a-b')",
        "return ('abab'):match('(ab)%1')",
        "return ('hello'):match('.-(l+)(.*)')",
        "return ('abc'):match('((a)(b))')",
        "return ('abc'):match('()')",
        "return ('x=1, y=2'):match('y=(%d)')",
        "return ('caf\\195\\169'):match('%a+')",
        "return ('\\0a\\0'):match('%z(a)')",
        "return ('A1b2'):match('%u%d%l%d')",
        "return ('!?'):match('%p+')",
        "return ('tab\\there'):match('%c')",
        "return ('0x1F'):match('%x+', 3)",
        "return ('word'):match('%W')",
        "return ('word'):match('%S+%s?')",
        "return ('aaa'):match('a?a?a?aaa')",
        "return ('aaa'):match(('a?'):rep(190) .. 'aaa')",
        "return ('a.b.c'):match('^(.-)%.(.*)$')",
        "return ('[[x]]'):match('%[(%b[])%]')",
        "return ('x'):match('x', -5)",
        // string.gmatch
        "local t = {} for w in ('one two  three'):gmatch('%a+') do t[#t + 1] = w end return t",
        "local t = {} for k, v in ('k=v, a=b'):gmatch('(%w+)=(%w+)') do t[#t + 1] = k .. v end return t",
        "local t = {} for w in ('abc'):gmatch('') do t[#t + 1] = '<' .. w .. '>' end return t",
        "local t = {} for p in ('abc'):gmatch('()') do t[#t + 1] = p end return t",
        "local t = {} for w in ('^a^a'):gmatch('^a') do t[#t + 1] = w end return t",
        "local t = {} for a, p in ('x1y22'):gmatch('(%d+)()') do t[#t + 1] = a .. '@' .. p end return t",
        // string.gsub: string, table and function replacements, counts
        "return ('hello world'):gsub('o', '0')",
        "return ('hello world'):gsub('o', '0', 1)",
        "return ('hello world'):gsub('o', '0', 0)",
        "return ('hello'):gsub('', '-')",
        "return ('abc'):gsub('%w', '%0%0')",
        "return ('abc'):gsub('(%w)', '%1-')",
        "return ('abc'):gsub('b', '%%')",
        "return ('abc'):gsub('b', '%x')",
        "return ('abc'):gsub('^a', 'X')",
        "return ('aaa'):gsub('^a', 'X')",
        "return ('abc'):gsub('x*', '-')",
        "return ('abc'):gsub('b', 5)",
        "return ('hello world'):gsub('(%w+)', {hello = 'HI'})",
        "return ('hello world'):gsub('%w+', {})",
        "return ('hello world'):gsub('%w+', function(w) return w:upper() end)",
        "return ('hello world'):gsub('(%w)(%w*)', function(a, b) return b .. a end)",
        "return ('abc'):gsub('%w', function(c) if c == 'b' then return false end return 1 end)",
        "return ('a1b2'):gsub('()%d', function(p) return '[' .. p .. ']' end)",
        "return ('$name is $age'):gsub('%$(%w+)', {name = 'Ann', age = 30})",
        "return ('abc'):gsub('.', {a = 1, b = true})",
        "return ('abc'):gsub('b', '%2')",
        "return ('abc'):gsub('b', true)",
        "return ('abc'):gsub('b', '%1')",
        // errors of patterns and arguments
        "return ('x'):find('%')",
        "return ('x'):find('[a')",
        "return ('x'):find('(')",
        "return ('x'):find(')')",
        "return ('x'):find('%1')",
        "return ('x'):find('%f')",
        "return ('x'):find('%b')",
        "return ('x'):find(('()'):rep(33))",
        "return string.find(nil, 'x')",
        "return string.match('x')",
        "return string.gmatch('x')",
        "return ('x'):gsub()",
        // string.rep
        "return ('ab'):rep(3)",
        "return ('x'):rep(0)",
        "return ('x'):rep(-1)",
        "return (''):rep(5)",
        "return ('ab'):rep(2.7)",
        "return string.rep('x')",
        // table.sort: default and own comparators, ties in the algorithm's order, errors
        "local t = {5, 2, 8, 1, 9, 3, 3, 7} table.sort(t) return t",
        "local t = {'pear', 'apple', 'fig', 'Apple'} table.sort(t) return t",
        "local t = {5, 2, 8, 1, 9} table.sort(t, function(a, b) return a > b end) return t",
        "local t = {} for i = 1, 40 do t[i] = {k = i % 4, n = i} end"
        " table.sort(t, function(a, b) return a.k < b.k end)"
        " local o = {} for i = 1, 40 do o[i] = t[i].n end return o",
        "local t = {} for i = 1, 200 do t[i] = (i * 7919) % 211 end table.sort(t) return t",
        "local t = {} table.sort(t) return t",
        "local t = {1} table.sort(t) return t",
        "local t = {1, 'x', 2} table.sort(t) return t",
        "local t = {3, 1, 2} table.sort(t, function(a, b) error('no') end) return t",
        "table.sort({1, 2}, 5)",
        "table.sort(5)",
        "local t = {} for i = 1, 20 do t[i] = i end table.sort(t, function(a, b) return true end) return t",
        // coroutine.resume and coroutine.wrap
        "local co = coroutine.create(function(a, b) local c = coroutine.yield(a + b) return c * 2 end)"
        " local r1 = {coroutine.resume(co, 1, 2)} local r2 = {coroutine.resume(co, 10)}"
        " local r3 = {coroutine.resume(co)} return r1, r2, r3, coroutine.status(co)",
        "local co = coroutine.create(function() error('inside') end) return coroutine.resume(co)",
        "local co = coroutine.create(function() error({}) end) local ok, e = coroutine.resume(co) return ok, type(e)",
        "return coroutine.resume(42)",
        "local co co = coroutine.create(function() return coroutine.resume(co) end) return coroutine.resume(co)",
        "local f = coroutine.wrap(function(a) local b = coroutine.yield(a) return b end) return f(1), f(2)",
        "local f = coroutine.wrap(function() error('wrapped') end) return f()",
        "local f = coroutine.wrap(function() end) f() return f()",
        "return coroutine.wrap(print)",
    };
    PlainState plain;
    Engine engine;
    lua_State* E = engine.State();
    ASSERT_EQ(engine.Run(kPrelude), "");
    // Without this the comparison would prove nothing: an engine that kept the interpreter's own
    // functions would agree with the plain state in every case. Three functions from two libraries
    // are checked as a sample.
    ASSERT_TRUE(IsCopy(E, "string", "find", budgeted_find));
    ASSERT_TRUE(IsCopy(E, "string", "gsub", budgeted_gsub));
    ASSERT_TRUE(IsCopy(E, "table", "sort", budgeted_sort));
    for (const char* body : cases) {
        SCOPED_TRACE(body);
        // For example, "return ('abc'):gsub('x*', '-')" gives
        // "boolean:true|string:-a-b-c-|number:4" in both states. The bodies keep to local
        // variables because each state serves the whole table of cases. A new case should return
        // flat tables: a table inside a table is printed as its address, which differs between the
        // states.
        const std::string expected = Outcome(plain.L, body);
        EXPECT_EQ(Outcome(E, body), expected);
        // A case that raised must leave nothing behind on the engine's stack either, or leftovers
        // would pile up over the run.
        EXPECT_EQ(lua_gettop(E), 0);
    }
}

TEST(InterruptibleLibrary, EachLongCallStopsInsideItselfWhenTheCheckSaysSo) {
    // The time goes into single C calls, where a count hook cannot come because it runs between
    // the interpreter's instructions. Forty 'a*' can share out forty letters in about 1e23 ways
    // before the missing 'b' is certain. The long needle has 200,000 places to start and matches
    // 200,000 letters at each before it fails on the 'b'. The %b scan finds no closing bracket, so
    // each of its million starts runs to the end of the text.
    const struct {
        const char* name;
        const char* script;
    } calls[] = {
        {"a backtracking find", "string.find(('a'):rep(40), ('a*'):rep(40) .. 'b')"},
        {"a backtracking match", "string.match(('a'):rep(40), ('(a*)'):rep(20) .. 'b')"},
        {"a plain find of a long needle", "string.find(('a'):rep(4e5), ('a'):rep(2e5) .. 'b', 1, true)"},
        {"a pattern without specials", "string.find(('a'):rep(4e5), ('a'):rep(2e5) .. 'b')"},
        {"a backtracking gmatch", "for x in ('a'):rep(40):gmatch(('a*'):rep(40) .. 'b') do end"},
        {"a backtracking gsub", "string.gsub(('a'):rep(40), ('a*'):rep(40) .. 'b', '')"},
        {"a long %b scan", "string.find(('('):rep(1e6), '%b()')"},
#if !defined(LUAJIT_VERSION)
        // LuaJIT's own string.rep returns the empty string at once.
        {"string.rep of the empty string", "string.rep('', 2^31 - 1)"},
#endif
        {"table.sort of one long string", "local s = ('x'):rep(2^20) local t = {} for i = 1, 2000 do t[i] = s end"
                                          " table.sort(t)"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        // A new engine for each call, so that neither a pending stop nor the memory used by one
        // script reaches the next.
        Engine engine;
        int asked = 0;
        bool stop = false;
        // The check lets the script's setup go and says stop from the first
        // time it is asked inside the long call.
        engine.SetInterruptCheck([&]() -> const char* {
            ++asked;
            return stop ? "stop now" : nullptr;
        });
        lua_State* L = engine.State();
        // A lambda that captures does not convert to lua_CFunction, so the address of stop travels
        // as the closure's upvalue. lua_pushcclosure pops it from the stack and keeps it. stop has
        // to outlive the runs below, as it does in this scope.
        lua_pushlightuserdata(L, &stop);
        lua_pushcclosure(
            L,
            [](lua_State* S) {
                *static_cast<bool*>(lua_touserdata(S, lua_upvalueindex(1))) = true;
                return 0;
            },
            1);
        lua_setfield(L, LUA_GLOBALSINDEX, "stopFromNowOn");
        // The flag is switched in a statement of its own, so the check already says stop when the
        // long call begins. Until then it answers null and would let the script go on.
        const std::string script = std::string("stopFromNowOn() ") + call.script;
        EXPECT_NE(engine.Run(script).find("stop now"), std::string::npos);
        EXPECT_GT(asked, 0);
        // Caught, the stop comes again at the next instruction.
        EXPECT_NE(engine.Run(std::string("stopFromNowOn() pcall(function() ") + call.script + " end) while true do end")
                      .find("stop now"),
                  std::string::npos);
    }
}

// A matcher that calls itself for each optional item it takes would go 100,000 levels deep here,
// since every 'a?' first takes a letter. That could exhaust the C stack and end the process, which
// no pcall can catch. The bounded matcher has to give an ordinary Lua error instead, which Run
// returns as text.
TEST(InterruptibleLibrary, AMatchNestedTooDeepIsAnErrorNotAStackOverflow) {
    Engine engine;
    const std::string error =
        engine.Run("local n = 100000 assert(string.find(('a'):rep(n), ('a?'):rep(n) .. ('a'):rep(n)))");
    EXPECT_NE(error.find("pattern too complex"), std::string::npos) << error;
    // The bound must leave room for reasonable patterns. Here 150 optional items take 150 letters
    // and the 150 plain ones take the rest, so the 300 letters match at the first attempt. assert
    // would also turn a nil result into an error.
    EXPECT_EQ(engine.Run("assert(('x'):rep(300):match(('x?'):rep(150) .. ('x'):rep(150)))"), "");
}

// The loops run in the main state, in a wrapped coroutine and in a coroutine resumed over and
// over. In the last one coroutine.resume returns the stop as a value and the outer loop goes on,
// so the stop has to reach the main state as well. The loop bodies are almost nothing but calls of
// tick, which makes the number of ticks a measure of how soon the stop came.
TEST(InterruptibleLibrary, InterruptSoonStopsALoopOfCCallsAtItsNextInstruction) {
    // tick() counts its calls and, at the fifth, turns the check's stop on
    // and calls InterruptSoon, as the host's watchdog does from its thread.
    // The count hook alone would come some 3000 calls later.
    struct Ticks {
        Engine* engine;
        bool stop = false;
        int count = 0;
    };
    for (const char* loop : {"while true do tick() end", "coroutine.wrap(function() while true do tick() end end)()",
                             "local co = coroutine.create(function() while true do tick() end end)"
                             " while true do coroutine.resume(co) end"}) {
        SCOPED_TRACE(loop);
        Engine engine;
        // Only the engine pointer is given; stop and count take their defaults. The check and the
        // closure below both hold the address of ticks, so it must stay in place until Run has
        // returned.
        Ticks ticks{&engine};
        engine.SetInterruptCheck([&ticks]() -> const char* { return ticks.stop ? "stop now" : nullptr; });
        lua_State* L = engine.State();
        lua_pushlightuserdata(L, &ticks);
        lua_pushcclosure(
            L,
            [](lua_State* S) {
                auto* t = static_cast<Ticks*>(lua_touserdata(S, lua_upvalueindex(1)));
                // Equality, not "at least five", so that InterruptSoon is asked for once and the
                // later stops have to come from the engine itself.
                if (++t->count == 5) {
                    // Set before InterruptSoon, so that the check already answers with the stop
                    // whenever that call makes the engine ask it.
                    t->stop = true;
                    t->engine->InterruptSoon();
                }
                return 0;
            },
            1);
        lua_setfield(L, LUA_GLOBALSINDEX, "tick");
        EXPECT_NE(engine.Run(loop).find("stop now"), std::string::npos);
        // The fifth tick asks for the stop. One more call is allowed for, in case the next
        // instruction starts it before the stop takes hold.
        EXPECT_LE(ticks.count, 6);
    }
}
