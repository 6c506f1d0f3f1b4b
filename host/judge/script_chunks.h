// How an engine script loads code: Lua source only, and native code only
// when the run asks for it (--allow-c-modules).
//
// Binary chunks (Lua 5.1's and LuaJIT's bytecode, a chunk whose first byte
// is ESC) are run by both interpreters unchecked: a crafted one reads and
// writes any memory, reaching native code or the host's hooks. So load,
// loadstring, loadfile, dofile and require's searcher of Lua files are the
// host's, copies of Lua 5.1.5's that refuse them.
//
// Native modules run code no hook stops (and the interpreter's own library
// holds luaopen_debug, which would give the script debug.sethook back), so
// package.loadlib, require's C searchers (package.loaders[3] and [4]) and
// package.cpath are taken out, and kept aside to be put back when asked.
//
//   LoadSourceOnly      the loaders that refuse binary chunks
//   SetNativeModules    take native loading out, or put it back
#pragma once

struct lua_State;

namespace blankpage::judge {

// Sets the globals load, loadstring, loadfile and dofile, and
// package.loaders[2], to versions that take the arguments and give the
// results and errors of Lua 5.1's (also in a LuaJIT state: no mode or
// environment arguments), but fail for a binary chunk with "... binary
// chunks are not loaded (engine scripts run Lua source only)". Call it on a
// fresh state; the stack is left as it was.
void LoadSourceOnly(lua_State* L);

// allowed false: package.loadlib becomes nil, package.cpath "", and the
// searchers after the first two (preload, Lua files) leave
// package.loaders. allowed true: what the first call took out is put back.
// The first call keeps the state's own in the registry; call it first on a
// fresh state, and again only before any script ran. The stack is left as
// it was.
void SetNativeModules(lua_State* L, bool allowed);

}  // namespace blankpage::judge
