// Taking an LBitmapData handle from the Lua stack, checked and plain. A
// block smaller than a handle is refused like a value of the wrong type:
// reading a record pointer from it would read past its end.
#include "bitmap/bitmap_data.h"

#include <lua.hpp>

namespace {

// Raises the argument error unless the userdata at index holds at least a
// handle's bytes (a light userdata holds none).
void CheckHandleSize(lua_State* L, int index) {
    if (lua_objlen(L, index) < sizeof(BitmapHandle)) luaL_typerror(L, index, kBitmapTypeName);
}

}  // namespace

BitmapHandle* CheckBitmapHandle(lua_State* L, int index) {
    luaL_checktype(L, index, LUA_TUSERDATA);
    void* block = luaL_checkudata(L, index, kBitmapTypeName);
    if (block == nullptr) luaL_typerror(L, index, kBitmapTypeName);
    CheckHandleSize(L, index);
    return static_cast<BitmapHandle*>(block);
}

BitmapHandle* ToBitmapHandle(lua_State* L, int index) {
    void* block = lua_touserdata(L, index);
    if (block == nullptr) luaL_typerror(L, index, kBitmapTypeName);
    CheckHandleSize(L, index);
    return static_cast<BitmapHandle*>(block);
}
