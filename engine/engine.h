// A small engine: a Lua 5.1 state that does what the module expects of its
// host. Tests drive the module through it, and the reference host builds on it.
//
//   Engine::LoadModule     call the module's register_in_engine
//   Engine::Messages       what the script's CallBack received
//   Engine::PushHandle     a new LBitmapData handle owning a record
//   Engine::Run            run a chunk, protected
//   Engine::*CancelEvent   create, signal and remove the cancellation event
//
// The state's CallBack records each message; a script may replace it. The
// type "LBitmapData" is registered in the registry at construction.
#pragma once

#include "bitmap/bitmap_data.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;
struct luaL_Reg;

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

    // Pushes a new handle that owns record (null: a handle without an image).
    void PushHandle(BitmapData* record);
    // Sets the global name to a new handle that owns record.
    void SetHandle(const char* name, BitmapData* record);

    // Runs chunk in protected mode; returns "" or the error message.
    std::string Run(const std::string& chunk);

    // The cancellation event of this process, created unsignalled.
    bool CreateCancelEvent();
    bool SignalCancelEvent();
    void RemoveCancelEvent();

private:
    static int RecordMessage(lua_State* L);

    lua_State* L_;
    std::vector<std::string> messages_;
    platform::EventHandle cancelEvent_ = nullptr;
    std::string cancelEventName_;
};

// Registers the LBitmapData type in L the way an engine integrates the
// module's tables: the metatable "LBitmapData" in the registry holding the
// meta table's functions, and __index set to a table of the methods (when
// methods is not null).
void RegisterBitmapType(lua_State* L, const luaL_Reg* methods, const luaL_Reg* meta);
