// The module's face toward the engine: registration and the IsBlankPage command.
#pragma once

#include "platform/export.h"

#include <cstdint>

struct lua_State;

// Registers the global IsBlankPage in L and writes
// "registered - Blank page detection plug-in" to stdout. Returns 0; leaves
// the stack as it was. The engine may call it once for each state.
extern "C" KTO_EXPORT std::int32_t register_in_engine(lua_State* L);

// Script view: IsBlankPage(bitmap) -> boolean. The handle is the last argument.
//   true     the page is blank
//   false    not blank, no image, no gray conversion, or cancelled
// Then CallBack receives "IsBlankPage:OK", or "IsBlankPage:FAIL" when the
// bitmap could not be judged (a format without gray conversion, memory
// exhausted, or a record whose pixels cannot be read). Raises the argument
// error when the last argument is not an LBitmapData handle.
int IsBlankPage(lua_State* L);
