// ScriptHost: the Lua side of the reference host.
#include "host/engine/script_host.h"

#include <lua.hpp>

namespace {

constexpr const char* kHostTable = "blankpage";
constexpr const char* kJudgeFunction = "JudgePage";
constexpr const char* kFailMessage = "IsBlankPage:FAIL";

ScriptHost* HostOf(lua_State* L) { return static_cast<ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Pushes the arguments joined by tabs, as print writes them; raises as
// tostring does. Only Lua values are made, so a raise leaks nothing.
void PushJoinedArguments(lua_State* L) {
    const int count = lua_gettop(L);
    lua_getglobal(L, "tostring");                  // args..., tostring
    for (int i = 1; i <= count; ++i) {
        if (i > 1) lua_pushliteral(L, "\t");
        lua_pushvalue(L, count + 1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);                         // args..., tostring, pieces...
        if (lua_type(L, -1) != LUA_TSTRING) luaL_error(L, "'tostring' must return a string to 'print'");
    }
    lua_concat(L, count == 0 ? 0 : 2 * count - 1);  // args..., tostring, line
}

}  // namespace

// Everything JudgeInLua needs, passed through lua_cpcall.
struct ScriptHost::JudgeCall {
    ScriptHost* host = nullptr;
    const PageFacts* facts = nullptr;
    BitmapData* record = nullptr;  // passes to the handle once it exists
    bool recordTaken = false;
    bool blank = false;
    std::string error;       // a result that is not a boolean
};

ScriptHost::ScriptHost(const LoadedModule& module, ScriptListener listener, const std::string& hostVersion,
                       bool quiet)
    : engine_(module.Methods(), module.Meta()), listener_(std::move(listener)), pageHandleRef_(LUA_NOREF) {
    lua_State* L = engine_.State();
    engine_.SetMessageListener([this](const std::string& message) { OnMessage(message); });
    // blankpage = { Message = <the engine's message sink>, Log = ..., version = ..., module_version = ... }
    lua_createtable(L, 0, 4);                       // t
    engine_.PushMessageFunction();                  // t, f
    lua_setfield(L, -2, "Message");                 // t
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, Log, 1);                    // t, f
    lua_setfield(L, -2, "Log");                     // t
    lua_pushstring(L, hostVersion.c_str());
    lua_setfield(L, -2, "version");
    lua_pushstring(L, module.Version());
    lua_setfield(L, -2, "module_version");
    lua_setfield(L, LUA_GLOBALSINDEX, kHostTable);  // (empty)
    // print writes to standard error, so standard output holds only results.
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, Print, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");
    // The module announces itself on standard output; that stream carries
    // the results, so the line goes to standard error (or nowhere).
    host_system::StdoutRedirect redirect(quiet);
    module.RegisterInEngine(L);
}

ScriptHost::~ScriptHost() { ReleasePage(); }

int ScriptHost::Log(lua_State* L) {
    ScriptHost* host = HostOf(L);
    PushJoinedArguments(L);
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // No Lua call from here on: the string below cannot be skipped by a raise.
    try {
        if (host->listener_.onLog) host->listener_.onLog(std::string(text, length));
    } catch (...) {
        // A log line lost to memory exhaustion is only a line lost.
    }
    return 0;
}

int ScriptHost::Print(lua_State* L) { return Log(L); }

void ScriptHost::OnMessage(const std::string& message) {
    if (message == kFailMessage) moduleFailed_ = true;
    if (listener_.onModuleMessage) listener_.onModuleMessage(message);
}

std::string ScriptHost::RunScript(const std::string& text, const std::string& chunkName) {
    std::string error = engine_.Run(text, chunkName);
    if (!error.empty()) return error;
    lua_getglobal(engine_.State(), kJudgeFunction);
    const bool defined = lua_isfunction(engine_.State(), -1);
    lua_pop(engine_.State(), 1);
    return defined ? std::string() : "the engine script defines no function JudgePage";
}

int ScriptHost::JudgeInLua(lua_State* L) {
    auto* call = static_cast<JudgeCall*>(lua_touserdata(L, 1));
    ScriptHost* host = call->host;
    const PageFacts& facts = *call->facts;
    lua_getglobal(L, kJudgeFunction);               // JudgePage
    lua_createtable(L, 0, 8);                       // JudgePage, page
    // The handle exists before it takes the record, so a memory error while
    // making it leaves the record with the caller.
    BitmapHandle* handle = host->engine_.PushHandle(nullptr);  // JudgePage, page, handle
    handle->record = call->record;
    call->recordTaken = true;
    lua_pushvalue(L, -1);                           // JudgePage, page, handle, handle
    host->pageHandleRef_ = luaL_ref(L, LUA_REGISTRYINDEX);  // JudgePage, page, handle
    host->pageHandle_ = handle;                     // referenced: it outlives this call
    lua_setfield(L, -2, "bitmap");                  // JudgePage, page
    const BitmapData& record = *call->record;
    lua_pushstring(L, facts.file.c_str());
    lua_setfield(L, -2, "file");
    lua_pushnumber(L, facts.number);
    lua_setfield(L, -2, "number");
    lua_pushnumber(L, facts.pages);
    lua_setfield(L, -2, "pages");
    lua_pushnumber(L, record.width);
    lua_setfield(L, -2, "width");
    lua_pushnumber(L, record.height);
    lua_setfield(L, -2, "height");
    lua_pushnumber(L, record.resolution);
    lua_setfield(L, -2, "resolution");
    lua_pushstring(L, RecordFormatName(record.format));
    lua_setfield(L, -2, "format");
    lua_call(L, 1, 1);                              // result
    if (!lua_isboolean(L, -1)) {
        call->error = std::string("JudgePage returned ") + luaL_typename(L, -1) + ", not a boolean";
        return 0;
    }
    call->blank = lua_toboolean(L, -1) != 0;
    return 0;
}

Judgement ScriptHost::Judge(const PageFacts& facts, ::PageRecord record) {
    ReleasePage();
    moduleFailed_ = false;
    JudgeCall call;
    call.host = this;
    call.facts = &facts;
    call.record = record.get();
    const std::string error = engine_.ProtectedCall(JudgeInLua, &call);
    if (call.recordTaken) record.release();
    Judgement judgement;
    if (!error.empty()) {
        judgement.error = "engine script error: " + error;
    } else if (!call.error.empty()) {
        judgement.error = "engine script error: " + call.error;
    } else if (moduleFailed_) {
        judgement.error = "the module could not judge the page (IsBlankPage:FAIL)";
    } else {
        judgement.judged = true;
        judgement.blank = call.blank;
    }
    return judgement;
}

const BitmapData* ScriptHost::JudgedRecord() const {
    return pageHandle_ != nullptr ? pageHandle_->record : nullptr;
}

void ScriptHost::ReleasePage() {
    lua_State* L = engine_.State();
    if (pageHandleRef_ != LUA_NOREF && pageHandleRef_ != LUA_REFNIL) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, pageHandleRef_);
        engine_.ReleaseHandle(-1);
        lua_pop(L, 1);
        luaL_unref(L, LUA_REGISTRYINDEX, pageHandleRef_);
    }
    pageHandleRef_ = LUA_NOREF;
    pageHandle_ = nullptr;
}
