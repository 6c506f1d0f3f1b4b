// The script methods of the LBitmapData type and the two tables an engine
// registers for the type.
//
//   kBitmapMethods   Width Height Padding Stride Bpp Resolution Delete IsEqual
//                    IsRGB IsGray IsIndexed IsBW GetColor
//   kBitmapMeta      __gc __tostring
//   kto_bitmap_methods / kto_bitmap_meta   the tables, exported from the module
//
// The module registers neither table itself. An engine registers the type
// like this (see engine/engine.cpp):
//   luaL_newmetatable(L, "LBitmapData");             -- mt in the registry
//   luaL_register(L, NULL, kto_bitmap_meta());       -- mt.__gc, mt.__tostring
//   lua_newtable(L);
//   luaL_register(L, NULL, kto_bitmap_methods());    -- the methods
//   lua_setfield(L, -2, "__index");                  -- handle:Width() finds them
#pragma once

#include "platform/export.h"

#include <lua.hpp>

// Name-and-function lists, each closed by an empty entry.
extern const luaL_Reg kBitmapMethods[];
extern const luaL_Reg kBitmapMeta[];

extern "C" {
// The method table, for registration as the type's __index.
KTO_EXPORT const luaL_Reg* kto_bitmap_methods();
// The meta table: __gc and __tostring, for the type's metatable.
KTO_EXPORT const luaL_Reg* kto_bitmap_meta();
}
