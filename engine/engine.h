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
//   Engine::*CancelEvent     create, signal and remove the cancellation event
//
// The state's CallBack records each message (or gives it to the listener);
// a script may replace it. The type "LBitmapData" is registered in the
// registry at construction.
#pragma once

#include "bitmap/bitmap_data.h"
#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct lua_State;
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

    // Runs chunk in protected mode; returns "" or the error message.
    // chunkName names the chunk in messages ("=name" for a plain name,
    // "@path" for a file).
    std::string Run(const std::string& chunk, const std::string& chunkName = "=script");
    // Runs function(L) with context as its only argument (a light userdata)
    // in protected mode, as lua_cpcall does; returns "" or the error message.
    std::string ProtectedCall(lua_CFunction function, void* context);

    // The cancellation event of this process, created unsignalled.
    bool CreateCancelEvent();
    bool SignalCancelEvent();
    void RemoveCancelEvent();

private:
    static int RecordMessage(lua_State* L);

    lua_State* L_;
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
