// The engine stand-in.
#include "lua_engine/engine.h"

#include "Enhancements/kto_BlankPage/engine_channel.h"

#include <lua.hpp>

#include <cstdio>

namespace {

// Used when the engine is given no meta table: collects a handle's record.
// A block too small for a handle holds no record.
int CollectHandle(lua_State* L) {
    auto* handle = static_cast<BitmapHandle*>(lua_touserdata(L, 1));
    // A __gc can be reached from script code with any argument: a value that is not userdata gives
    // null, and a light userdata has length 0, so both stop here.
    if (handle == nullptr || lua_objlen(L, 1) < sizeof(BitmapHandle)) return 0;
    if (handle->record != nullptr) delete handle->record;
    // Cleared so that a second call, such as the collector's after ReleaseHandle, finds no record
    // and deletes nothing twice.
    handle->record = nullptr;
    return 0;
}

const luaL_Reg kCollectOnlyMeta[] = {{"__gc", CollectHandle}, {nullptr, nullptr}};

// The message handler of PushErrorHandler.
int DescribeError(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING) return 1;
    // luaL_callmeta pushes a result only when the field exists; a __tostring that returns
    // something other than a string falls through to the cases below.
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
    if (lua_type(L, 1) == LUA_TNUMBER) {
        // lua_tostring converts the value in its own stack slot, so a copy is converted, which is
        // then on top as the result.
        lua_pushvalue(L, 1);
        lua_tostring(L, -1);
        return 1;
    }
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    return 1;
}

}  // namespace

void RegisterBitmapType(lua_State* L, const luaL_Reg* methods, const luaL_Reg* meta) {
    // Pushes the existing table when the name is already registered; a second registration then
    // overwrites the fields it shares with the first.
    luaL_newmetatable(L, kBitmapTypeName);  // mt
    luaL_register(L, nullptr, meta);        // mt
    if (methods != nullptr) {
        lua_newtable(L);                     // mt, methods
        luaL_register(L, nullptr, methods);  // mt, methods
        lua_setfield(L, -2, "__index");      // mt
    }
    lua_pop(L, 1);
}

Engine::Engine(const luaL_Reg* methods, const luaL_Reg* meta) : L_(NewState(&memory_)) {
    luaL_openlibs(L_);
    // Comes after luaL_openlibs, which would otherwise put the standard functions back over the
    // replacements.
    InstallLimits();
    lua_pushcfunction(L_, DescribeError);
    // luaL_ref pops the function and keeps it reachable from the registry, so pushing the handler
    // later creates no new closure.
    errorHandlerRef_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    PushMessageFunction();
    lua_setfield(L_, LUA_GLOBALSINDEX, "CallBack");
    RegisterBitmapType(L_, methods, meta != nullptr ? meta : kCollectOnlyMeta);
}

Engine::~Engine() {
    memory_.limit = 0;  // closing may run __gc code, which must not fail for the cap
    lua_close(L_);
    RemoveCancelEvent();
}

int Engine::RecordMessage(lua_State* L) {
    auto* engine = static_cast<Engine*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::size_t length = 0;
    // Converting a number can raise a Lua memory error, so this runs before any std::string exists
    // whose destructor the jump would skip. A value that is neither string nor number gives null
    // and is recorded as an empty message.
    const char* text = lua_tolstring(L, 1, &length);
    try {
        std::string message = text != nullptr ? std::string(text, length) : std::string();
        if (engine->listener_)
            engine->listener_(message);
        else
            engine->messages_.push_back(std::move(message));
    } catch (...) {
        // A message lost to memory exhaustion is only a message lost.
    }
    return 0;
}

void Engine::SetMessageListener(std::function<void(const std::string&)> listener) { listener_ = std::move(listener); }

void Engine::PushMessageFunction() {
    // The closure holds the engine's bare address, so it must not be called after the engine is
    // gone.
    lua_pushlightuserdata(L_, this);
    lua_pushcclosure(L_, RecordMessage, 1);
}

BitmapHandle* Engine::PushHandle(BitmapData* record) {
    auto* handle = static_cast<BitmapHandle*>(lua_newuserdata(L_, sizeof(BitmapHandle)));
    // Set before the metatable is attached, so __gc never sees an uninitialised pointer.
    handle->record = record;
    luaL_getmetatable(L_, kBitmapTypeName);
    lua_setmetatable(L_, -2);
    return handle;
}

std::string Engine::ReleaseHandle(int index) {
    const int top = lua_gettop(L_);
    // The pushes below shift negative indices, so the index is made absolute first: with 5 values
    // on the stack, -1 becomes 5.
    const int absolute = index < 0 ? top + index + 1 : index;
    std::string error;
    if (luaL_getmetafield(L_, absolute, "__gc") == 0) {
        error = "the handle's type has no __gc";
    } else {
        lua_pushvalue(L_, absolute);  // __gc, handle
        if (lua_pcall(L_, 1, 0, 0) != 0) error = ErrorText(L_, -1);
    }
    lua_settop(L_, top);
    return error;
}

void Engine::SetHandle(const char* name, BitmapData* record) {
    PushHandle(record);
    lua_setfield(L_, LUA_GLOBALSINDEX, name);
}

std::string Engine::ProtectedCall(lua_CFunction function, void* context) {
    const RunsHere here(this);
    const int top = lua_gettop(L_);
    std::string error;
    // lua_cpcall discards whatever the function returns and leaves one value, the error object,
    // only on failure.
    if (lua_cpcall(L_, function, context) != 0) error = ErrorText(L_, -1);
    lua_settop(L_, top);
    return error;
}

std::string Engine::Run(const std::string& chunk, const std::string& chunkName) {
    const RunsHere here(this);
    const int top = lua_gettop(L_);
    // The handler lands in slot top + 1, below the chunk, and lua_pcall is given that slot as its
    // errfunc.
    PushErrorHandler();
    std::string error;
    // A chunk that does not compile is never called, and its message bypasses the handler; either
    // way the error is on top.
    if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), chunkName.c_str()) != 0 || lua_pcall(L_, 0, 0, top + 1) != 0)
        error = ErrorText(L_, -1);
    lua_settop(L_, top);
    return error;
}

void Engine::PushErrorHandler() { lua_rawgeti(L_, LUA_REGISTRYINDEX, errorHandlerRef_); }

std::string Engine::ErrorText(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TSTRING: {
            std::size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            return std::string(text, length);
        }
        // Formatted in a local buffer because lua_tolstring would change the stack value and
        // allocate, which could raise outside protected mode.
        case LUA_TNUMBER: {
            char text[32];
            std::snprintf(text, sizeof text, LUA_NUMBER_FMT, static_cast<double>(lua_tonumber(L, index)));
            return text;
        }
        default: return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
    }
}

bool Engine::CreateCancelEvent() {
    if (cancelEvent_ != nullptr) return true;
    char name[kCancelEventNameSize];
    FormatCancelEventName(name, platform::CurrentProcessId());
    // Kept because destroying the event needs the name again.
    cancelEventName_ = name;
    cancelEvent_ = platform::CreateNamedEvent(name);
    return cancelEvent_ != nullptr;
}

bool Engine::SignalCancelEvent() { return cancelEvent_ != nullptr && platform::SignalNamedEvent(cancelEvent_); }

void Engine::RemoveCancelEvent() {
    if (cancelEvent_ == nullptr) return;
    platform::DestroyNamedEvent(cancelEvent_, cancelEventName_.c_str());
    // Makes a repeated call, including the destructor's, do nothing, and lets CreateCancelEvent
    // make a new event.
    cancelEvent_ = nullptr;
}
