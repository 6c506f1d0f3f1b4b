// Engine::InterruptSoon where threads take no signals (Windows): the hook
// is rearmed from the calling thread, under the engine's lock. Lua 5.1's
// hook fields are plain words the interpreter only counts down, so at
// worst one arming is lost to the count, and InterruptSoon is called again.
//
//   Engine::EnterThread / LeaveThread   nothing to note
//   Engine::InterruptSoon               ArmHook from here
#include "lua_engine/engine.h"

void Engine::OnInterruptSignal(int /*signal*/) {}

Engine* Engine::EnterThread() { return nullptr; }

void Engine::LeaveThread(Engine* /*previous*/) {}

void Engine::InterruptSoon() {
    std::lock_guard<std::mutex> lock(runningMutex_);
    ArmHook();
}
