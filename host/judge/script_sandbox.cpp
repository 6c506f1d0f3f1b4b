// CloseScriptEscapes.
#include "host/judge/script_sandbox.h"

#include "host/judge/script_chunks.h"

#include <lua.hpp>

#include <initializer_list>

namespace blankpage::judge {

namespace {

// Sets table.name = nil for the table at the top of the stack, if it is one.
void ClearField(lua_State* L, const char* name) {
    if (!lua_istable(L, -1)) return;
    lua_pushnil(L);
    lua_setfield(L, -2, name);
}

}  // namespace

void CloseScriptEscapes(lua_State* L, lua_CFunction exit, lua_CFunction xpcall, void* context) {
    const int top = lua_gettop(L);
    SetNativeModules(L, false);
    LoadSourceOnly(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);  // _G
    const char* const libraries[] = {"debug", "ffi", "jit", "jit.util", "jit.opt", "jit.profile", "string.buffer"};
    for (const char* name : libraries) ClearField(L, name);
    ClearField(L, "newproxy");
    lua_getfield(L, -1, "package");  // _G, package
    if (lua_istable(L, -1)) {
        for (const char* table : {"loaded", "preload"}) {
            lua_getfield(L, -1, table);  // _G, package, loaded or preload
            for (const char* name : libraries) ClearField(L, name);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);  // _G
    lua_pushlightuserdata(L, context);
    lua_pushcclosure(L, xpcall, 1);  // _G, xpcall
    lua_setfield(L, -2, "xpcall");
    lua_getfield(L, -1, "os");  // _G, os
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, context);
        lua_pushcclosure(L, exit, 1);
        lua_setfield(L, -2, "exit");
    }
    lua_settop(L, top);
}

}  // namespace blankpage::judge
