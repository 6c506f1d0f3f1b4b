// The module's face toward the engine: registration and the IsBlankPage command.
#pragma once

// register_in_engine is declared with the module's other C entries in
// module_exports.h.
#include "Enhancements/kto_BlankPage/module_exports.h"

struct lua_State;

// Script view: IsBlankPage(bitmap) -> boolean. The handle is the last argument.
//   true     the page is blank
//   false    not blank, no image, no gray conversion, or cancelled
// Then CallBack receives "IsBlankPage:OK", or "IsBlankPage:FAIL" when the
// bitmap could not be judged (a format without gray conversion, memory
// exhausted, or a record whose pixels cannot be read). Raises the argument
// error when the last argument is not an LBitmapData handle.
int IsBlankPage(lua_State* L);
