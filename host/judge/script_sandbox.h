// What the host's script state leaves out of Lua's standard libraries. An
// engine script judges pages; none of these serve that, and each lets a
// script crash or end the engine behind the host's back:
//
//   debug            sets any value's metatable (a forged LBitmapData
//                    handle crashes the module) and removes the host's hooks
//   newproxy         makes userdata, whose __gc the collector runs where no
//                    hook can stop it
//   package.loadlib, require's C searchers, package.cpath
//                    load native code, e.g. the interpreter's own
//                    luaopen_debug, which would bring debug back (put back
//                    by --allow-c-modules: SetNativeModules)
//   binary chunks    bytecode, which the interpreters run unchecked
//                    (load, loadstring, loadfile, dofile and require load
//                    source only: script_chunks.h)
//   ffi (LuaJIT)     raw memory and any native function
//   string.buffer (LuaJIT)
//                    its buffers' ref and reserve hand out raw pointers
//                    (FFI cdata) that read and write any memory
//   jit (LuaJIT)     turns the JIT compiler back on, whose code runs no
//                    hooks, so the host could not stop the script
//
// Two functions are replaced by the host's own (ScriptHost): os.exit, which
// raises instead of ending the process, and xpcall, whose message handler
// does not run for the error that stops a script (Lua runs message handlers
// with hooks off, so a handler that never returns could not be stopped).
//
//   CloseScriptEscapes   remove the escapes from a state, put the replacements in
#pragma once

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

namespace blankpage::judge {

// Removes debug (the global, package.loaded.debug), newproxy, native
// loading (SetNativeModules(L, false)) and LuaJIT's ffi, jit and
// string.buffer (globals, package.preload and package.loaded), makes the
// loaders take source only
// (LoadSourceOnly), and sets os.exit and xpcall to exit and xpcall, each a
// C closure with context as its only upvalue (a light userdata). Lua
// modules written in Lua still load. Call it on a fresh state, before any
// script ran; the stack is left as it was.
void CloseScriptEscapes(lua_State* L, lua_CFunction exit, lua_CFunction xpcall, void* context);

}  // namespace blankpage::judge
