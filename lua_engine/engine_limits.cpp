// The engine's limits on the code it runs: the state's own allocator, which
// counts the bytes the state holds and can cap them, and the count hook
// through which a check from outside stops running Lua code, with the
// library functions that ask the same check from inside long C calls.
//
//   Engine::NewState           the state on the counting allocator
//   Engine::SetMemoryLimit     cap the bytes
//   Engine::CollectGarbage     a full collection with the cap lifted
//   Engine::InstallLimits      the engine in its registry, the interruptible library
//   Engine::SetInterruptCheck  install or remove the count hook
//   Engine::ArmHook            the hook at the next instruction (InterruptSoon: engine_interrupt_*.cpp)
//   Engine::StopIfInterrupted  the hook's check and stop, for C functions
//   Engine::Resume             lua_resume, noting the running thread
#include "lua_engine/engine.h"

#include "lua_engine/interruptible_library.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

// The registry key under which the state finds its Engine from a hook.
char engineKey = 0;

// What luaL_newstate's panic function does: an error outside any protected
// call is told on standard error before Lua ends the process.
int Panic(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
                 message != nullptr ? message : "error object is not a string");
    return 0;
}

int FullCollection(lua_State* L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

}  // namespace

lua_State* Engine::NewState(MemoryAccount* memory) {
    lua_State* L = lua_newstate(Allocate, memory);
    if (L == nullptr) return luaL_newstate();  // a LuaJIT that takes no allocator
    memory->counting = true;
    lua_atpanic(L, Panic);
    return L;
}

void* Engine::Allocate(void* context, void* block, std::size_t oldBytes, std::size_t newBytes) {
    auto* memory = static_cast<MemoryAccount*>(context);
    const std::size_t held = block != nullptr ? oldBytes : 0;
    if (newBytes == 0) {
        std::free(block);
        memory->inUse -= held;
        return nullptr;
    }
    if (newBytes > held && memory->limit != 0) {
        const std::size_t growth = newBytes - held;
        if (growth > memory->limit || memory->inUse > memory->limit - growth) {
            memory->refused = true;
            return nullptr;
        }
    }
    void* moved = std::realloc(block, newBytes);
    if (moved == nullptr) {
        if (newBytes > held) return nullptr;  // Lua raises its memory error
        moved = block;                        // Lua counts on shrinking never failing: the block stays as it is
    }
    memory->inUse = memory->inUse - held + newBytes;
    return moved;
}

bool Engine::SetMemoryLimit(std::size_t limitBytes) {
    if (!memory_.counting) return false;
    memory_.limit = limitBytes;
    return true;
}

std::string Engine::CollectGarbage() {
    const std::size_t limit = memory_.limit;
    memory_.limit = 0;
    const std::string error = ProtectedCall(FullCollection, nullptr);
    memory_.limit = limit;
    return error;
}

void Engine::InstallLimits() {
    lua_pushlightuserdata(L_, &engineKey);
    lua_pushlightuserdata(L_, this);
    lua_rawset(L_, LUA_REGISTRYINDEX);
    running_ = L_;
    ReplaceLongRunningFunctions(L_);
}

Engine* Engine::Of(lua_State* L) {
    lua_pushlightuserdata(L, &engineKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* engine = static_cast<Engine*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return engine;
}

const char* Engine::AskInterruptCheck() const {
    if (!interruptCheck_) return nullptr;
    try {
        return interruptCheck_();
    } catch (...) {
        return nullptr;  // a check that fails lets the code go on
    }
}

void Engine::SetInterruptCheck(InterruptCheck check) {
    interruptCheck_ = std::move(check);
    std::lock_guard<std::mutex> lock(runningMutex_);
    hooked_ = static_cast<bool>(interruptCheck_);
    if (hooked_)
        lua_sethook(L_, OnInstructions, LUA_MASKCOUNT, kInterruptInstructions);
    else
        lua_sethook(L_, nullptr, 0, 0);
#if defined(LUAJIT_VERSION)
    // Code LuaJIT compiled runs no hooks: while the check is set, all code
    // runs in its interpreter.
    luaJIT_setmode(L_, 0, LUAJIT_MODE_ENGINE | (hooked_ ? LUAJIT_MODE_OFF : LUAJIT_MODE_ON));
#endif
}

void Engine::ArmHook() {
    // The thread's hook count becomes 1: the hook runs after the instruction
    // now running, asks the check, and sets the usual interval back when
    // the check lets the code go on.
    if (hooked_.load()) lua_sethook(running_.load(), OnInstructions, LUA_MASKCOUNT, 1);
}

int Engine::Resume(lua_State* L, lua_State* co, int narg) {
    Engine* engine = Of(L);
    if (engine == nullptr) return lua_resume(co, narg);
    // Both are alive while the coroutine runs: co is an argument of its
    // resume, on L's stack.
    engine->running_.store(co);
    const int status = lua_resume(co, narg);
    engine->running_.store(L);
    return status;
}

void Engine::StopIfInterrupted(lua_State* L) {
    const Engine* engine = Of(L);
    const char* message = engine != nullptr ? engine->AskInterruptCheck() : nullptr;
    if (message == nullptr) return;
    lua_sethook(L, OnInstructions, LUA_MASKCOUNT, 1);
    lua_pushstring(L, message);
    lua_error(L);
}

void Engine::OnInstructions(lua_State* L, lua_Debug* /*debug*/) {
    const Engine* engine = Of(L);
    const char* message = engine != nullptr ? engine->AskInterruptCheck() : nullptr;
    if (message == nullptr) {
        // After a stop, or when InterruptSoon armed it, this thread was asked
        // at every instruction; it goes back to the usual interval.
        if (lua_gethookcount(L) != kInterruptInstructions)
            lua_sethook(L, OnInstructions, LUA_MASKCOUNT, kInterruptInstructions);
        return;
    }
    lua_sethook(L, OnInstructions, LUA_MASKCOUNT, 1);
    lua_pushstring(L, message);
    lua_error(L);
}
