// Engine::InterruptSoon on POSIX systems: the thread that runs the state's
// code is sent SIGURG, and the handler, on that thread, rearms the count
// hook of the Lua thread that runs (Engine::ArmHook), as Lua's own
// interpreter does from its SIGINT handler. Another thread must not call
// lua_sethook while the interpreter runs: LuaJIT keeps flags it sets and
// clears itself (a hook or a finalizer running) in the word lua_sethook
// rewrites, so a write from another thread could leave them set and hooks
// off for good. SIGURG is ignored by default, so one that arrives
// otherwise does nothing; the handler restarts interrupted system calls.
//
//   Engine::EnterThread / LeaveThread   the thread that runs the state's code
//   Engine::InterruptSoon               signal it
//   Engine::OnInterruptSignal           the handler
#include "lua_engine/engine.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <pthread.h>
#include <signal.h>

namespace {

constexpr int kInterruptSignal = SIGURG;

static_assert(sizeof(pthread_t) <= sizeof(std::uint64_t), "a pthread_t fits the engine's field");

// The engine whose code this thread runs, for the handler.
thread_local Engine* tRunningEngine = nullptr;

void InstallHandler(void (*handler)(int)) {
    static std::once_flag once;
    std::call_once(once, [handler]() {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(kInterruptSignal, &action, nullptr);
    });
}

}  // namespace

void Engine::OnInterruptSignal(int /*signal*/) {
    const int saved = errno;
    Engine* engine = tRunningEngine;
    if (engine != nullptr) engine->ArmHook();
    errno = saved;
}

Engine* Engine::EnterThread() {
    Engine* previous = tRunningEngine;
    tRunningEngine = this;
    const pthread_t self = pthread_self();
    std::lock_guard<std::mutex> lock(runningMutex_);
    luaThread_ = 0;
    std::memcpy(&luaThread_, &self, sizeof self);
    hasLuaThread_ = true;
    return previous;
}

void Engine::LeaveThread(Engine* previous) { tRunningEngine = previous; }

void Engine::InterruptSoon() {
    InstallHandler(OnInterruptSignal);
    std::lock_guard<std::mutex> lock(runningMutex_);
    if (!hooked_.load() || !hasLuaThread_) return;
    pthread_t thread;
    std::memcpy(&thread, &luaThread_, sizeof thread);
    pthread_kill(thread, kInterruptSignal);
}
