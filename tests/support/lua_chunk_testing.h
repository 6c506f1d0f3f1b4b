// Running a chunk of Lua in a test's state and reading its result as text,
// for the tests that compare what code gives with what it should.
//
//   ChunkResult   the string a chunk returns, or "chunk failed: " and its error
#pragma once

#include <lua.hpp>

#include <string>

// Loads chunk (named "=case") and runs it in L: the string it returns, or
// "chunk failed: " and the error when it does not load or raises. L's
// stack is left as it was.
inline std::string ChunkResult(lua_State* L, const std::string& chunk) {
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=case") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "chunk failed: " + error;
    }
    std::string result = lua_tostring(L, -1);
    lua_pop(L, 1);
    return result;
}
