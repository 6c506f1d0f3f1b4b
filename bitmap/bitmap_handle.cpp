// Taking an LBitmapData handle from the Lua stack, checked and plain.
#include "bitmap/bitmap_data.h"

#include <lua.hpp>

BitmapHandle* CheckBitmapHandle(lua_State* L, int index) {
    luaL_checktype(L, index, LUA_TUSERDATA);
    void* block = luaL_checkudata(L, index, kBitmapTypeName);
    if (block == nullptr) luaL_typerror(L, index, kBitmapTypeName);
    return static_cast<BitmapHandle*>(block);
}

BitmapHandle* ToBitmapHandle(lua_State* L, int index) {
    void* block = lua_touserdata(L, index);
    if (block == nullptr) luaL_typerror(L, index, kBitmapTypeName);
    return static_cast<BitmapHandle*>(block);
}
