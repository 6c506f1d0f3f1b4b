// ScriptHost: the Lua side of the reference host.
#include "host/judge/script_host.h"

#include "host/judge/script_chunks.h"
#include "host/judge/script_sandbox.h"

#include <lua.hpp>

#include <cstdio>
#include <limits>

namespace blankpage::judge {

namespace {

constexpr const char* kHostTable = "blankpage";
constexpr const char* kJudgeFunction = "JudgePage";
constexpr const char* kFailMessage = "IsBlankPage:FAIL";
constexpr const char* kCancelledMessage = "cancelled";
constexpr const char* kExitMessage =
    "os.exit is not available to engine scripts (they do not end the engine's process)";

// The registry key of the current page's handle, which keeps it alive
// until the page is released.
char pageKey = 0;

ScriptHost* HostOf(lua_State* L) { return static_cast<ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Pushes the arguments joined by tabs, as print writes them; raises as
// tostring does. Only Lua values are made, so a raise leaks nothing.
void PushJoinedArguments(lua_State* L) {
    const int count = lua_gettop(L);
    lua_getglobal(L, "tostring");  // args..., tostring
    for (int i = 1; i <= count; ++i) {
        if (i > 1) lua_pushliteral(L, "\t");
        lua_pushvalue(L, count + 1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);  // args..., tostring, pieces...
        if (lua_type(L, -1) != LUA_TSTRING) luaL_error(L, "'tostring' must return a string to 'print'");
    }
    lua_concat(L, count == 0 ? 0 : 2 * count - 1);  // args..., tostring, line
}

// A byte count in the largest binary unit that holds it whole: "64 MiB".
std::string SizeText(std::uint64_t bytes) {
    const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (unit + 1 < std::size(units) && bytes != 0 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + " " + units[unit];
}

// Sets *context (a bool) to whether the global JudgePage is a function.
int FindJudgePage(lua_State* L) {
    lua_getglobal(L, kJudgeFunction);
    *static_cast<bool*>(lua_touserdata(L, 1)) = lua_isfunction(L, -1) != 0;
    return 0;
}

// Lets the collector take the page's handle: registry[pageKey] = nil.
int ForgetPage(lua_State* L) {
    lua_pushlightuserdata(L, &pageKey);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

}  // namespace

// Everything JudgeInLua needs, passed through lua_cpcall.
struct ScriptHost::JudgeCall {
    ScriptHost* host = nullptr;
    const PageFacts* facts = nullptr;
    BitmapData* record = nullptr;  // passes to the handle once it exists
    bool recordTaken = false;
    bool blank = false;
    std::string scriptError;  // JudgePage raised
    std::string resultError;  // JudgePage returned something that is not a boolean
};

ScriptHost::ScriptHost(const LoadedModule& module, ScriptListener listener, const std::string& hostVersion, bool quiet)
    : engine_(module.Methods(), module.Meta()),
      listener_(std::move(listener)),
      analyze_(module.AnalyzePageTiles()),
      watchdog_(engine_, listener_.cancelRequested) {
    lua_State* L = engine_.State();
    engine_.SetMessageListener([this](const std::string& message) { OnMessage(message); });
    // blankpage = { Message = <the engine's message sink>, Log = ..., version = ..., module_version = ... }
    lua_createtable(L, 0, 4);        // t
    engine_.PushMessageFunction();   // t, f
    lua_setfield(L, -2, "Message");  // t
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, Log, 1);  // t, f
    lua_setfield(L, -2, "Log");   // t
    lua_pushstring(L, hostVersion.c_str());
    lua_setfield(L, -2, "version");
    lua_pushstring(L, module.Version());
    lua_setfield(L, -2, "module_version");
    lua_setfield(L, LUA_GLOBALSINDEX, kHostTable);  // (empty)
    // print writes to standard error, so standard output holds only results.
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, Print, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");
    {
        // The module announces itself on standard output; that stream carries
        // the results, so the line goes to standard error (or nowhere).
        system::StdoutRedirect redirect(quiet);
        module.RegisterInEngine(L);
    }
    CloseScriptEscapes(L, RefuseExit, GuardedXpcall, this);
    engine_.SetInterruptCheck([this]() { return CheckInterrupt(); });
}

ScriptHost::~ScriptHost() { ReleasePage(); }

void ScriptHost::SetLimits(const ScriptLimits& limits) {
    limits_ = limits;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", limits.timeoutSeconds);
    timeoutMessage_ = std::string("the engine script ran longer than ") + seconds +
                      (limits.timeoutSeconds == 1 ? " second" : " seconds") + " (--script-timeout)";
    const std::uint64_t largest = std::numeric_limits<std::size_t>::max();
    engine_.SetMemoryLimit(static_cast<std::size_t>(limits.memoryBytes < largest ? limits.memoryBytes : largest));
    SetNativeModules(engine_.State(), limits.allowCModules);
}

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

int ScriptHost::RefuseExit(lua_State* L) {
    HostOf(L)->exitRefused_ = true;
    return luaL_error(L, "%s", kExitMessage);
}

// xpcall(f, handler): the interpreter's xpcall, with HandleError between
// the error and the script's handler. Lua 5.1 calls f without arguments;
// LuaJIT passes it the arguments after the handler.
int ScriptHost::GuardedXpcall(lua_State* L) {
    luaL_checkany(L, 2);
#if !defined(LUAJIT_VERSION)
    lua_settop(L, 2);
#endif
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, HandleError, 2);  // f, handler, args..., guard
    lua_replace(L, 2);                    // f, guard, args...
    lua_pushvalue(L, 1);
    lua_remove(L, 1);  // guard, args..., f
    lua_insert(L, 2);  // guard, f, args...
    const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);  // ok, results... or ok, message
    return lua_gettop(L);
}

// The message handler of GuardedXpcall: the script's handler (upvalue 2)
// gets the error, unless the error is the host's stop.
int ScriptHost::HandleError(lua_State* L) {
    const auto* host = static_cast<const ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (host->stop_ != Stop::None) return 1;  // the error as it is
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

void ScriptHost::OnMessage(const std::string& message) {
    if (message == kFailMessage) moduleFailed_ = true;
    if (listener_.onModuleMessage) listener_.onModuleMessage(message);
}

const char* ScriptHost::CheckInterrupt() {
    if (listener_.cancelRequested && listener_.cancelRequested()) {
        stop_ = Stop::Cancelled;
        return kCancelledMessage;
    }
    if (timing_ && Clock::now() >= deadline_) {
        stop_ = Stop::TimedOut;
        return runTimeoutMessage_->c_str();
    }
    return nullptr;
}

void ScriptHost::StartRun() {
    stop_ = Stop::None;
    exitRefused_ = false;
    moduleFailed_ = false;
    engine_.ClearMemoryRefusal();
    runStart_ = Clock::now();
    timing_ = limits_.timeoutSeconds > 0;
    runTimeoutMessage_ = &timeoutMessage_;
    if (timing_)
        deadline_ = runStart_ +
                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits_.timeoutSeconds));
    // The page's own time (LimitNextJudge), when it ends sooner.
    if (pageEnd_ != Clock::time_point::max() && (!timing_ || pageEnd_ < deadline_)) {
        timing_ = true;
        deadline_ = pageEnd_;
        runTimeoutMessage_ = &pageTimeoutMessage_;
    }
    pageEnd_ = Clock::time_point::max();
    watchdog_.Start(timing_, deadline_);
}

void ScriptHost::LimitNextJudge(Clock::time_point end, std::string message) {
    pageEnd_ = end;
    pageTimeoutMessage_ = std::move(message);
}

bool ScriptHost::FinishRun() {
    watchdog_.Stop();
    if (timing_ && stop_ == Stop::None && Clock::now() >= deadline_) stop_ = Stop::TimedOut;
    timing_ = false;
    return stop_ != Stop::TimedOut;
}

page::Status ScriptHost::StopReason(page::Failure kind) const {
    if (stop_ == Stop::Cancelled) return page::Status(page::Failure::Cancelled, kCancelledMessage);
    if (stop_ == Stop::TimedOut) return page::Status(kind, *runTimeoutMessage_);
    if (engine_.MemoryRefused())
        return page::Status(kind, "the engine script needs more than " + SizeText(limits_.memoryBytes) +
                                      " of memory (--script-memory)");
    return {};
}

page::Status ScriptHost::RunScript(const std::string& text, const std::string& chunkName) {
    const auto failed = [](const std::string& message) { return page::Status(page::Failure::Setup, message); };
    StartRun();
    std::string error = engine_.Run(text, chunkName);
    FinishRun();
    if (stop_ != Stop::None) return StopReason(page::Failure::Setup);
    if (exitRefused_) return failed(error.empty() ? std::string(kExitMessage) : error);
    bool defined = false;
    if (error.empty()) error = engine_.ProtectedCall(FindJudgePage, &defined);
    if (!error.empty()) {
        page::Status reason = StopReason(page::Failure::Setup);
        if (engine_.MemoryRefused()) engine_.CollectGarbage();
        return reason.ok() ? failed(error) : reason;
    }
    return defined ? page::Status() : failed("the engine script defines no function JudgePage");
}

int ScriptHost::JudgeInLua(lua_State* L) {
    auto* call = static_cast<JudgeCall*>(lua_touserdata(L, 1));
    ScriptHost* host = call->host;
    const PageFacts& facts = *call->facts;
    host->engine_.PushErrorHandler();  // handler (index 2)
    lua_getglobal(L, kJudgeFunction);  // handler, JudgePage
    lua_createtable(L, 0, 13);         // handler, JudgePage, page
    // The handle exists before it takes the record, so a memory error while
    // making it leaves the record with the caller.
    BitmapHandle* handle = host->engine_.PushHandle(nullptr);  // handler, JudgePage, page, handle
    handle->record = call->record;
    call->recordTaken = true;
    host->pageHandle_ = handle;  // ReleasePage frees the record from now on
    lua_pushlightuserdata(L, &pageKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);  // referenced: it outlives this call
    lua_setfield(L, -2, "bitmap");     // handler, JudgePage, page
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
    lua_pushstring(L, page::RecordFormatName(record.format));
    lua_setfield(L, -2, "format");
    lua_pushboolean(L, facts.prepared ? 1 : 0);
    lua_setfield(L, -2, "prepared");
    lua_pushnumber(L, facts.pages);
    lua_setfield(L, -2, "count");
    // Pages numbered as a duplex scan delivers them: each sheet's front,
    // then its back (with --duplex counted over all the inputs).
    lua_pushstring(L, facts.back ? "back" : "front");
    lua_setfield(L, -2, "side");
    lua_pushnumber(L, static_cast<lua_Number>(facts.sheet));
    lua_setfield(L, -2, "sheet");
    lua_pushlightuserdata(L, host);
    lua_pushcclosure(L, AnalysisInLua, 1);
    lua_setfield(L, -2, "analysis");
    const int status = lua_pcall(L, 1, 1, 2);  // handler, result or error
    // No Lua call from here on: the strings below cannot be skipped by a raise.
    try {
        if (status != 0)
            call->scriptError = Engine::ErrorText(L, -1);
        else if (!lua_isboolean(L, -1))
            call->resultError = std::string("JudgePage returned ") + luaL_typename(L, -1) + ", not a boolean";
        else
            call->blank = lua_toboolean(L, -1) != 0;
    } catch (...) {
        call->scriptError = "out of memory";
    }
    return 0;
}

namespace {

// Sets t[key] = value (a number) on the table at the top.
void SetNumber(lua_State* L, const char* key, double value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

}  // namespace

const PageEvidence* ScriptHost::EvidenceForScript() {
    // Like the bitmap's methods, nothing once the script deleted the image.
    const BitmapData* record = JudgedRecord();
    if (record == nullptr || analyze_ == nullptr) return nullptr;
    if (scriptEvidenceMade_) return &scriptEvidence_;
    try {
        const PageAnalysis* analysis = knownAnalysis_;
        if (analysis == nullptr || !analysis->complete) {
            if (!AnalyzeRecord(analyze_, *record, AnalysisDepth::AllTiles, &scriptAnalysis_).ok()) return nullptr;
            scriptAnalysisMade_ = true;
            analysis = &scriptAnalysis_;
        }
        scriptEvidence_ = MakeEvidence(*analysis);
        scriptEvidenceMade_ = true;
        return &scriptEvidence_;
    } catch (...) {
        return nullptr;  // memory: the script gets nil
    }
}

// page.analysis(): the evidence as a table, or nil. Only Lua values are
// made here, so a memory error raised while making them leaks nothing.
int ScriptHost::AnalysisInLua(lua_State* L) {
    const PageEvidence* evidence = HostOf(L)->EvidenceForScript();
    if (evidence == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 5);
    lua_pushboolean(L, evidence->blank);
    lua_setfield(L, -2, "blank");
    lua_pushboolean(L, evidence->uncertain);
    lua_setfield(L, -2, "uncertain");
    SetNumber(L, "content_tiles", static_cast<double>(evidence->contentTiles));
    SetNumber(L, "tiles", static_cast<double>(evidence->tiles));
    if (evidence->hasDecidingTile) {
        const KtoTileReport& tile = evidence->decidedBy;
        lua_createtable(L, 0, 14);
        SetNumber(L, "x", tile.x);
        SetNumber(L, "y", tile.y);
        SetNumber(L, "width", tile.width);
        SetNumber(L, "height", tile.height);
        SetNumber(L, "x_mm", RoundedTo(evidence->xMm, 1));
        SetNumber(L, "y_mm", RoundedTo(evidence->yMm, 1));
        SetNumber(L, "width_mm", RoundedTo(evidence->widthMm, 1));
        SetNumber(L, "height_mm", RoundedTo(evidence->heightMm, 1));
        SetNumber(L, "mode", tile.mode);
        if (tile.threshold >= 0) {
            SetNumber(L, "threshold", tile.threshold);
            SetNumber(L, "dark", tile.dark);
            SetNumber(L, "bright", tile.bright);
            SetNumber(L, "ratio", RoundedTo(TileRatio(tile), 6));
        }
        lua_pushstring(L, evidence->why.c_str());
        lua_setfield(L, -2, "why");
        lua_setfield(L, -2, "decided_by");
    }
    if (evidence->faint.tiles > 0) {
        const FaintEvidence& faint = evidence->faint;
        lua_createtable(L, 0, 13);
        SetNumber(L, "x", faint.tile.x);
        SetNumber(L, "y", faint.tile.y);
        SetNumber(L, "width", faint.tile.width);
        SetNumber(L, "height", faint.tile.height);
        SetNumber(L, "x_mm", RoundedTo(faint.xMm, 1));
        SetNumber(L, "y_mm", RoundedTo(faint.yMm, 1));
        SetNumber(L, "width_mm", RoundedTo(faint.widthMm, 1));
        SetNumber(L, "height_mm", RoundedTo(faint.heightMm, 1));
        SetNumber(L, "paper_level", faint.tile.mode);
        SetNumber(L, "area_mm2", RoundedTo(faint.areaMm2, 2));
        SetNumber(L, "levels_below_paper", RoundedTo(faint.levelsBelowPaper, 1));
        SetNumber(L, "depth", faint.depth);
        SetNumber(L, "tiles", static_cast<double>(faint.tiles));
        lua_setfield(L, -2, "faint_marks");
    }
    return 1;
}

Judgement ScriptHost::Judge(const PageFacts& facts, page::PageRecord record, const PageAnalysis* known) {
    ReleasePage();
    StartRun();
    knownAnalysis_ = known;
    scriptAnalysisMade_ = false;
    scriptEvidenceMade_ = false;
    JudgeCall call;
    call.host = this;
    call.facts = &facts;
    call.record = record.get();
    const std::string hostError = engine_.ProtectedCall(JudgeInLua, &call);
    if (call.recordTaken) {
        pageDeleter_ = record.get_deleter();
        record.release();
    }
    FinishRun();
    const std::string& scriptError = hostError.empty() ? call.scriptError : hostError;
    page::Status reason = StopReason(page::Failure::Input);
    const auto failed = [](const std::string& message) { return page::Status(page::Failure::Input, message); };
    Judgement judgement;
    if (stop_ != Stop::None) {
        judgement.status = std::move(reason);
    } else if (exitRefused_) {
        judgement.status =
            failed("engine script error: " + (scriptError.empty() ? std::string(kExitMessage) : scriptError));
    } else if (!scriptError.empty()) {
        judgement.status = reason.ok() ? failed("engine script error: " + scriptError) : std::move(reason);
    } else if (!call.resultError.empty()) {
        judgement.status = failed("engine script error: " + call.resultError);
    } else if (moduleFailed_) {
        judgement.status = failed("the module could not judge the page (IsBlankPage:FAIL)");
    } else {
        judgement.blank = call.blank;
    }
    // What a script left behind when it ran out of memory goes now, so the
    // next page starts with the memory free.
    if (engine_.MemoryRefused()) engine_.CollectGarbage();
    knownAnalysis_ = nullptr;
    return judgement;
}

const BitmapData* ScriptHost::JudgedRecord() const { return pageHandle_ != nullptr ? pageHandle_->record : nullptr; }

page::PageRecord ScriptHost::TakeJudgedRecord() {
    if (pageHandle_ == nullptr) return nullptr;
    page::PageRecord record(pageHandle_->record, pageDeleter_);
    pageHandle_->record = nullptr;
    ReleasePage();
    return record;
}

void ScriptHost::ReleasePage() {
    if (pageHandle_ == nullptr) return;
    // The host made the record, so the host frees it, with the deleter the
    // record came with: the script may have taken __gc from the type's
    // metatable, or put its own there. The handle keeps no pointer, so a
    // later __gc finds nothing to free.
    BitmapData* record = pageHandle_->record;
    pageHandle_->record = nullptr;
    if (record != nullptr) pageDeleter_(record);
    pageHandle_ = nullptr;
    engine_.ProtectedCall(ForgetPage, nullptr);
}

}  // namespace blankpage::judge
