// The functions of Lua's standard library that can run long in one C call,
// where the engine's count hook never runs, replaced in the engine's state
// by copies of Lua 5.1.5's own that ask the interrupt check as they go
// (Engine::StopIfInterrupted), and the coroutine functions that tell the
// engine which thread runs (Engine::Resume):
//
//   string.find, string.match, string.gmatch, string.gsub   backtracking
//       patterns take exponential time, a plain search time of the
//       product of the two lengths (pattern_matching.cpp)
//   string.rep     Lua 5.1 only: string.rep("", 2^31 - 1) loops without
//                  allocating (LuaJIT's returns at once, and allocates the
//                  whole result first, which the memory limit refuses)
//   table.sort     n log n comparisons in one call, each of them as long as
//                  the strings compared
//   coroutine.resume, coroutine.wrap   Lua 5.1 only (LuaJIT's hooks are
//                  the whole state's): the running coroutine, for
//                  Engine::InterruptSoon
//
// Every other function a script keeps does work in proportion to the
// memory it reads or makes, which --script-memory bounds, and the check
// comes at the next instruction (see docs/guide.md, "Engine scripts").
//
//   ReplaceLongRunningFunctions   put the copies into a state's libraries
//   budgeted_*                    the copies, for tests beside the originals
#pragma once

struct lua_State;

// Sets the functions above in L's string, table and coroutine tables (each
// as loaded: a missing table is skipped). Call it on a fresh state, before
// any script ran; the stack is left as it was. The copies find the state's
// Engine when they run; in a state without one they never stop.
void ReplaceLongRunningFunctions(lua_State* L);

// The copies, with the arguments, results and errors of the functions they
// replace.
int budgeted_find(lua_State* L);
int budgeted_match(lua_State* L);
int budgeted_gmatch(lua_State* L);
int budgeted_gsub(lua_State* L);
int budgeted_rep(lua_State* L);
int budgeted_sort(lua_State* L);
