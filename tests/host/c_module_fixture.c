/* A native Lua module for the tests of --allow-c-modules:
 * require "kto_test_c_module" gives the table {answer = 42}.
 *
 *   luaopen_kto_test_c_module   the module's entry, as require's C searcher finds it
 */
#include <lua.h>

__attribute__((visibility("default"))) int luaopen_kto_test_c_module(lua_State* L) {
    lua_createtable(L, 0, 1);
    lua_pushnumber(L, 42);
    lua_setfield(L, -2, "answer");
    return 1;
}
