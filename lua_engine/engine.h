// A small engine: a Lua 5.1 state that does what the module expects of its
// host. Tests drive the module through it, and the reference host builds on it.
//
//   Engine::LoadModule       call the module's register_in_engine
//   Engine::Messages         what the script's CallBack received
//   Engine::SetMessageListener  hand messages to the host instead of recording them
//   Engine::PushHandle       a new LBitmapData handle owning a record
//   Engine::ReleaseHandle    free a handle's record through the type's __gc
//   Engine::Run              run a chunk, protected
//   Engine::ProtectedCall    run a C function in protected mode
//   Engine::PushErrorHandler / ErrorText   error objects as readable text
//   Engine::SetMemoryLimit   cap the bytes the state may hold (engine_limits.cpp)
//   Engine::CollectGarbage   a full collection, even in a full state (engine_limits.cpp)
//   Engine::SetInterruptCheck  stop running Lua code from outside (engine_limits.cpp)
//   Engine::InterruptSoon      have the check asked at the next instruction, from any thread
//   Engine::StopIfInterrupted  the check, for C functions that run long
//   Engine::*CancelEvent     create, signal and remove the cancellation event
//
// The state's CallBack records each message (or gives it to the listener);
// a script may replace it. The type "LBitmapData" is registered in the
// registry at construction. The state runs on the engine's own allocator,
// which counts the bytes it holds. The library functions that can run long
// in one C call (pattern matching, table.sort, ...) are copies that ask the
// interrupt check as they go (interruptible_library.h).
#pragma once

#include "bitmap/bitmap_data.h"
#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct lua_State;
struct lua_Debug;
struct luaL_Reg;
typedef int (*lua_CFunction)(lua_State* L);

class Engine {
public:
    using RegisterFunction = std::int32_t (*)(lua_State*);

    // A fresh state with the standard libraries, the recording CallBack and
    // the LBitmapData type. methods and meta are the type's method and meta
    // tables (name-and-function lists ending in an empty entry); with null
    // tables the type gets only a __gc that deletes the record.
    explicit Engine(const luaL_Reg* methods = nullptr, const luaL_Reg* meta = nullptr);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    lua_State* State() const { return L_; }

    void LoadModule(RegisterFunction registerInEngine) { registerInEngine(L_); }

    const std::vector<std::string>& Messages() const { return messages_; }
    void ClearMessages() { messages_.clear(); }

    // From now on every message that reaches the engine's CallBack goes to
    // listener instead of Messages(); an empty listener records again. The
    // listener must not raise Lua errors; its exceptions are dropped.
    void SetMessageListener(std::function<void(const std::string&)> listener);
    // Pushes the function behind the engine's CallBack (records the message
    // or hands it to the listener), for hosts that expose it under another name.
    void PushMessageFunction();

    // Pushes a new handle that owns record (null: a handle without an image)
    // and returns its block. Raises a Lua memory error, before the record is
    // stored, when the userdata cannot be made.
    BitmapHandle* PushHandle(BitmapData* record);
    // Sets the global name to a new handle that owns record.
    void SetHandle(const char* name, BitmapData* record);
    // Frees the record of the handle at index by calling the type's __gc on
    // it, as the collector would (the module's __gc clears the handle).
    // Returns "" or the error message; the stack is left as it was.
    std::string ReleaseHandle(int index);

    // Runs chunk in protected mode; returns "" or the error message (see
    // PushErrorHandler for error objects that are not strings).
    // chunkName names the chunk in messages ("=name" for a plain name,
    // "@path" for a file).
    std::string Run(const std::string& chunk, const std::string& chunkName = "=script");
    // Runs function(L) with context as its only argument (a light userdata)
    // in protected mode, as lua_cpcall does; returns "" or ErrorText of the
    // error object.
    std::string ProtectedCall(lua_CFunction function, void* context);

    // Pushes the message handler Run uses, for lua_pcall's errfunc: it turns
    // an error object into text, through its __tostring when it has one,
    // else "(error object is a TYPE value)". Allocates nothing.
    void PushErrorHandler();
    // The error object at index as text, without calling into Lua: a
    // string as it is, a number formatted as Lua formats it, anything else
    // "(error object is a TYPE value)".
    static std::string ErrorText(lua_State* L, int index);

    // Caps the bytes the state may hold at limitBytes (0: no cap). An
    // allocation beyond the cap fails, which Lua code sees as the memory
    // error "not enough memory"; freeing and shrinking always succeed.
    // False, and nothing capped, when the state could not be made on the
    // engine's allocator (a LuaJIT built without 64-bit GC references).
    bool SetMemoryLimit(std::size_t limitBytes);
    // The bytes the state holds, as its allocator counts them; 0 when the
    // state is not on the engine's allocator.
    std::size_t MemoryInUse() const { return memory_.inUse; }
    // True once an allocation was refused for the cap, until cleared.
    bool MemoryRefused() const { return memory_.refused; }
    void ClearMemoryRefusal() { memory_.refused = false; }
    // Runs a full collection, protected, with the cap lifted while it runs:
    // Lua 5.1 does not collect when an allocation fails, so a state filled
    // to its cap with garbage could not even start a collection. Returns ""
    // or the error message (a __gc that raised).
    std::string CollectGarbage();

    // Returns null to let Lua code go on, or the message of the error that
    // stops it. Must not throw and must not call into Lua.
    using InterruptCheck = std::function<const char*()>;
    // Lua code running in the state (and in coroutines made after this
    // call) asks check every kInterruptInstructions instructions. When check
    // gives a message, that message is raised as an error where the code
    // is, and raised again at every following instruction until check gives
    // null, so code that catches the error (pcall, a coroutine) cannot go
    // on. Code in C functions (IsBlankPage, string.upper) is not
    // interrupted; the check comes at the next Lua instruction, except in
    // the library's functions that could run long, which ask it too
    // (StopIfInterrupted). With LuaJIT the JIT compiler is off while a
    // check is set (compiled code runs no hooks). An empty check removes
    // the hook.
    void SetInterruptCheck(InterruptCheck check);
    static constexpr int kInterruptInstructions = 10000;
    // Has the running Lua code ask the check at its next instruction rather
    // than at the end of the interval: for a watcher that knows the time is
    // up while instructions take long (a C function called in a loop, each
    // call as long as the string it reads). Callable from any thread while
    // the thread that last ran the state's code (through Run or
    // ProtectedCall) exists; nothing when no check is set. On POSIX systems
    // that thread is sent a signal (SIGURG) whose handler rearms the count
    // hook, as Lua's own interpreter does for SIGINT: LuaJIT keeps flags of
    // its own in the word lua_sethook rewrites, which another thread must
    // not write while the interpreter runs (engine_interrupt_posix.cpp).
    void InterruptSoon();
    // For C functions that may run long: asks the check of L's engine as the
    // count hook does, and when it gives a message raises that error as the
    // hook would (so the code that catches it is stopped again at its next
    // instruction). Returns when there is no engine, no check, or no stop.
    // Call it only from a C function that Lua called.
    static void StopIfInterrupted(lua_State* L);
    // lua_resume(co, narg), with co noted as the running thread while it
    // runs (InterruptSoon arms the thread that runs). For the coroutine
    // functions of Lua 5.1 states (LuaJIT's hooks are the whole state's).
    static int Resume(lua_State* L, lua_State* co, int narg);

    // The cancellation event of this process, created unsignalled.
    bool CreateCancelEvent();
    bool SignalCancelEvent();
    void RemoveCancelEvent();

private:
    // What the engine's allocator counts; limit 0 means none.
    struct MemoryAccount {
        std::size_t inUse = 0;
        std::size_t limit = 0;
        bool refused = false;
        bool counting = false;  // the state runs on Allocate
    };

    static int RecordMessage(lua_State* L);
    static lua_State* NewState(MemoryAccount* memory);
    // Registers the engine in its state's registry and replaces the library
    // functions that could run long (engine_limits.cpp).
    void InstallLimits();
    static Engine* Of(lua_State* L);
    // The check's message, or null (none set, no stop, or the check threw).
    const char* AskInterruptCheck() const;
    // Sets the running thread's hook count to 1 when a check is set: on the
    // thread that runs the state's code (or, where no signal can reach it,
    // under runningMutex_).
    void ArmHook();
    // The calling thread runs the state's code until LeaveThread(the
    // result) (engine_interrupt_*.cpp); RunsHere does both for a scope.
    Engine* EnterThread();
    void LeaveThread(Engine* previous);
    struct RunsHere {
        Engine* engine;
        Engine* previous;
        explicit RunsHere(Engine* running) : engine(running), previous(running->EnterThread()) {}
        ~RunsHere() { engine->LeaveThread(previous); }
        RunsHere(const RunsHere&) = delete;
        RunsHere& operator=(const RunsHere&) = delete;
    };
    static void OnInterruptSignal(int signal);
    static void* Allocate(void* context, void* block, std::size_t oldBytes, std::size_t newBytes);
    static void OnInstructions(lua_State* L, lua_Debug* debug);

    MemoryAccount memory_;  // before L_: the state is made on it
    lua_State* L_;
    int errorHandlerRef_ = 0;
    InterruptCheck interruptCheck_;
    // The Lua thread that runs (L_ unless a coroutine does), whether the
    // hook is set, and the system thread that runs the state's code, for
    // InterruptSoon from other threads.
    std::mutex runningMutex_;
    std::atomic<lua_State*> running_{nullptr};
    std::atomic<bool> hooked_{false};
    std::uint64_t luaThread_ = 0;  // its pthread_t's bytes, where threads are POSIX ones
    bool hasLuaThread_ = false;
    std::vector<std::string> messages_;
    std::function<void(const std::string&)> listener_;
    platform::EventHandle cancelEvent_ = nullptr;
    std::string cancelEventName_;
};

// Registers the LBitmapData type in L the way an engine integrates the
// module's tables: the metatable "LBitmapData" in the registry holding the
// meta table's functions, and __index set to a table of the methods (when
// methods is not null).
void RegisterBitmapType(lua_State* L, const luaL_Reg* methods, const luaL_Reg* meta);
