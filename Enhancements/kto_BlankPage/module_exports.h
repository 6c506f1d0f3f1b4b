// The module's exported C entry points, for engines written in C or C++.
// Compiles alone as C99 and as C++; needs no Lua header (the Lua types are
// only named here).
//
//   register_in_engine    add the global IsBlankPage to an engine's Lua state
//   kto_bitmap_methods    the LBitmapData methods, for the type's __index
//   kto_bitmap_meta       the LBitmapData metamethods (__gc, __tostring)
//   kto_module_version    the module's version
//   kto_analyze_page      judge gray pixels tile by tile (page_analysis_export.h)
//   kto_analyze_page_tiles  the same scan over every tile if asked (page_analysis_export.h)
//   Kto...Function        the types of the entries, for dlsym / GetProcAddress
//
// The record an LBitmapData handle points to is described for C in
// bitmap/bitmap_record.h.
#pragma once

#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "platform/export.h"

#include <stdint.h>

struct lua_State;
struct luaL_Reg;

#ifdef __cplusplus
extern "C" {
#endif

// Registers the global IsBlankPage in L and writes
// "registered - Blank page detection plug-in" to stdout. Call it on the
// thread that runs L's scripts, once for each state. Returns 0; leaves the
// stack as it was.
KTO_EXPORT int32_t register_in_engine(struct lua_State* L);

// The method list of the LBitmapData type (Width Height Padding Stride Bpp
// Resolution Delete IsEqual IsRGB IsGray IsIndexed IsBW GetColor), closed by
// an empty entry, for luaL_register into the table set as the metatable's
// __index. Never null; the list belongs to the module and lives as long as
// the module is loaded.
KTO_EXPORT const struct luaL_Reg* kto_bitmap_methods(void);

// The metamethod list of the LBitmapData type (__gc, __tostring), closed by
// an empty entry, for luaL_register into the metatable itself. Never null;
// owned by the module like kto_bitmap_methods.
KTO_EXPORT const struct luaL_Reg* kto_bitmap_meta(void);

// The module's version, e.g. "1.0.0": a string owned by the module, never null.
KTO_EXPORT const char* kto_module_version(void);

// The entries' types, for engines that look them up at run time.
typedef int32_t (*KtoRegisterInEngineFunction)(struct lua_State* L);
typedef const struct luaL_Reg* (*KtoBitmapTableFunction)(void);
typedef const char* (*KtoModuleVersionFunction)(void);

#ifdef __cplusplus
}  // extern "C"
#endif
