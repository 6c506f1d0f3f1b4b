// unwind_probe.dll: a Lua C module, linked with the build's C++ runtime like
// the module, whose function raises a Lua error while its frame owns an
// object with a destructor. Under a Lua built as C++ the error is an
// exception that must run that destructor on its way to the script's pcall.
//
//   RaiseHoldingObject(value)   raises the argument error unless value is a number
//   ObjectsReleased()           -> how many of its objects were destroyed
#include <lua.hpp>

namespace {

int objectsReleased = 0;

struct CountedObject {
    ~CountedObject() { ++objectsReleased; }
};

int probe_RaiseHoldingObject(lua_State* L) {
    CountedObject object;
    lua_pushnumber(L, luaL_checknumber(L, 1));
    return 1;
}

int probe_ObjectsReleased(lua_State* L) {
    lua_pushinteger(L, objectsReleased);
    return 1;
}

}  // namespace

extern "C" __declspec(dllexport) int luaopen_unwind_probe(lua_State* L) {
    lua_register(L, "RaiseHoldingObject", probe_RaiseHoldingObject);
    lua_register(L, "ObjectsReleased", probe_ObjectsReleased);
    return 0;
}
