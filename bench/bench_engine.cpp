// QuietEngine and JudgeEveryIteration over the engine of lua_engine/.
#include "bench_engine.h"

#include "Enhancements/kto_BlankPage/plugin_entry.h"

#include <lua.hpp>

// Times IsBlankPage through one shared Lua state: the first call registers the command and an
// empty CallBack, later calls reuse that engine.
Engine& QuietEngine() {
    static Engine* engine = [] {
        auto* created = new Engine;
        register_in_engine(created->State());
        created->Run("function CallBack(message) end");
        return created;
    }();
    return *engine;
}

void JudgeEveryIteration(benchmark::State& state, BitmapData* page, bool expectBlank) {
    Engine& engine = QuietEngine();
    engine.SetHandle("page", page);
    lua_State* L = engine.State();
    lua_getglobal(L, "IsBlankPage");
    // lua_call consumes the function it calls, so this one stays at a fixed index and is copied
    // for each iteration.
    const int function = lua_gettop(L);
    for (auto _ : state) {
        lua_pushvalue(L, function);
        lua_getglobal(L, "page");
        lua_call(L, 1, 1);
        if ((lua_toboolean(L, -1) != 0) != expectBlank) state.SkipWithError("unexpected verdict");
        lua_pop(L, 1);
    }
    lua_settop(L, function - 1);
}
