// The script methods of the LBitmapData type and the two tables an engine
// registers for the type.
//
//   kBitmapMethods   Width Height Padding Stride Bpp Resolution Delete IsEqual
//                    IsRGB IsGray IsIndexed IsBW GetColor
//   kBitmapMeta      __gc __tostring
//   kto_bitmap_methods / kto_bitmap_meta   the tables, exported from the module
//                    (declared for C and C++ callers in module_exports.h)
//
// The module registers neither table itself. An engine registers the type
// like this (see lua_engine/engine.cpp):
//   luaL_newmetatable(L, "LBitmapData");             -- mt in the registry
//   luaL_register(L, NULL, kto_bitmap_meta());       -- mt.__gc, mt.__tostring
//   lua_newtable(L);
//   luaL_register(L, NULL, kto_bitmap_methods());    -- the methods
//   lua_setfield(L, -2, "__index");                  -- handle:Width() finds them
#pragma once

#include "Enhancements/kto_BlankPage/module_exports.h"

#include <lua.hpp>

// Name-and-function lists, each closed by an empty entry; kto_bitmap_methods
// and kto_bitmap_meta return them.
extern const luaL_Reg kBitmapMethods[];
extern const luaL_Reg kBitmapMeta[];
