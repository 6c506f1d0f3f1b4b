// The engine's interruptible copies of string.find, string.match,
// string.gsub and table.sort (lua_engine/interruptible_library.h) beside
// the interpreter's own, on everyday work: a pattern with captures and a
// plain search in a 1 KB line, a trim, a gsub over its words, and sorting
// 1,000 numbers. Both run in one plain state; the ratios print the copies'
// cost (the budget counted at every step, the check every 65,536).
#include "bench_support.h"

#include "lua_engine/interruptible_library.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdlib>
#include <string>

namespace {

// A plain state holding the subject line, the numbers to sort, and each
// function under test, own and copy, as globals.
struct PatternState {
    lua_State* L = luaL_newstate();

    PatternState() {
        luaL_openlibs(L);
        const char* setup = R"lua(
            local words = {}
            for i = 1, 120 do words[i] = ("word%d"):format(i) end
            line = "   " .. table.concat(words, " ") .. " order 2024-0815 end   "
            numbers = {}
            for i = 1, 1000 do numbers[i] = (i * 7919) % 1009 end
            function fill(t) for i = 1, #numbers do t[i] = numbers[i] end return t end
            sorted = {}
            own = {find = string.find, match = string.match, gsub = string.gsub, sort = table.sort}
            copy = {}
        )lua";
        if (luaL_dostring(L, setup) != 0) std::abort();
        const luaL_Reg copies[] = {{"find", budgeted_find},
                                   {"match", budgeted_match},
                                   {"gsub", budgeted_gsub},
                                   {"sort", budgeted_sort},
                                   {nullptr, nullptr}};
        lua_getglobal(L, "copy");
        for (const luaL_Reg* entry = copies; entry->name != nullptr; ++entry) {
            lua_pushcfunction(L, entry->func);
            lua_setfield(L, -2, entry->name);
        }
        lua_pop(L, 1);
    }
    ~PatternState() { lua_close(L); }
};

// Calls which.name(arguments...) from Lua in a loop of 100, state.iterations() times.
void Run(benchmark::State& state, const char* which, const std::string& call) {
    PatternState patterns;
    const std::string chunk = "local f = " + std::string(which) + "." + call;
    if (luaL_loadstring(patterns.L, chunk.c_str()) != 0) {
        state.SkipWithError(lua_tostring(patterns.L, -1));
        return;
    }
    for (auto _ : state) {
        lua_pushvalue(patterns.L, -1);
        if (lua_pcall(patterns.L, 0, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(patterns.L, -1));
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100);
}

const std::string kFind = "find for i = 1, 100 do f(line, '(%d+)-(%d+)') end";
const std::string kPlain = "find for i = 1, 100 do f(line, 'order', 1, true) end";
const std::string kTrim = "match for i = 1, 100 do f(line, '^%s*(.-)%s*$') end";
const std::string kGsub = "gsub for i = 1, 100 do f(line, '%w+', '<%0>') end";
const std::string kSort = "sort for i = 1, 100 do f(fill(sorted)) end";

void BM_OwnFindCaptures(benchmark::State& state) { Run(state, "own", kFind); }
void BM_CopyFindCaptures(benchmark::State& state) { Run(state, "copy", kFind); }
void BM_OwnFindPlain(benchmark::State& state) { Run(state, "own", kPlain); }
void BM_CopyFindPlain(benchmark::State& state) { Run(state, "copy", kPlain); }
void BM_OwnMatchTrim(benchmark::State& state) { Run(state, "own", kTrim); }
void BM_CopyMatchTrim(benchmark::State& state) { Run(state, "copy", kTrim); }
void BM_OwnGsubWords(benchmark::State& state) { Run(state, "own", kGsub); }
void BM_CopyGsubWords(benchmark::State& state) { Run(state, "copy", kGsub); }
void BM_OwnSort1000(benchmark::State& state) { Run(state, "own", kSort); }
void BM_CopySort1000(benchmark::State& state) { Run(state, "copy", kSort); }

}  // namespace

BENCHMARK(BM_OwnFindCaptures);
BENCHMARK(BM_CopyFindCaptures);
BENCHMARK(BM_OwnFindPlain);
BENCHMARK(BM_CopyFindPlain);
BENCHMARK(BM_OwnMatchTrim);
BENCHMARK(BM_CopyMatchTrim);
BENCHMARK(BM_OwnGsubWords);
BENCHMARK(BM_CopyGsubWords);
BENCHMARK(BM_OwnSort1000);
BENCHMARK(BM_CopySort1000);

KTO_RATIO("BM_CopyFindCaptures", "BM_OwnFindCaptures");
KTO_RATIO("BM_CopyFindPlain", "BM_OwnFindPlain");
KTO_RATIO("BM_CopyMatchTrim", "BM_OwnMatchTrim");
KTO_RATIO("BM_CopyGsubWords", "BM_OwnGsubWords");
KTO_RATIO("BM_CopySort1000", "BM_OwnSort1000");
