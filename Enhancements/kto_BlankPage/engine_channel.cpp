// Message delivery through the script's CallBack, the message builders,
// progress with repeat suppression, and the cancellation probe.
#include "Enhancements/kto_BlankPage/engine_channel.h"

#include "Enhancements/kto_BlankPage/bounded_string.h"
#include "platform/platform.h"

#include <lua.hpp>

#include <cstdio>

namespace {

// Percent of the last progress message actually sent; shared by every call,
// page and Lua state in the process.
std::int32_t lastPercent = 0;

// A CallBack may call the module again, which sends messages of its own. A
// script that does so on every message would recurse without end; Lua 5.1
// stops it at its C-call limit, LuaJIT would overflow the C stack. Deeper
// messages than this are dropped, as any undeliverable message is.
constexpr int kMaxCallBackNesting = 64;
int callBackNesting = 0;

// Appends a part of the script text; reports a part that did not fit.
void AppendScriptPart(char (&script)[kMessageBufferSize], const char* part) {
    if (AppendBounded(script, part, kMessageBufferSize) >= kMessageBufferSize)
        platform::WriteConsoleLine(platform::Stream::Error, "String too long");
}

// Sends "<function><status>", followed by " - <detail>" when there is one.
// Over-long texts are cut at 1999 characters; RunCallBack then refuses them.
void SendStatus(lua_State* L, const char* function, const char* status, const char* detail) {
    char message[kMessageBufferSize];
    CopyBounded(message, function, kMessageBufferSize);
    AppendBounded(message, status, kMessageBufferSize);
    if (detail != nullptr) {
        AppendBounded(message, " - ", kMessageBufferSize);
        AppendBounded(message, detail, kMessageBufferSize);
    }
    RunCallBack(L, message);
}

}  // namespace

void RunCallBack(lua_State* L, const char* message) noexcept {
    if (callBackNesting >= kMaxCallBackNesting) return;
    const int top = lua_gettop(L);
    char script[kMessageBufferSize] = "CallBack('";
    AppendScriptPart(script, message);
    AppendScriptPart(script, "')");
    // A cut text fails to load with a syntax error, so nothing runs. Errors of
    // the load or of CallBack stay on the stack and are dropped below.
    ++callBackNesting;
    if (luaL_loadstring(L, script) == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
    --callBackNesting;
    lua_settop(L, top);
}

bool ReportProgress(lua_State* L, const char* context, std::int32_t percent) noexcept {
    if (IsCanceled()) return false;
    if (percent == lastPercent) return true;
    // The context is an argument, never part of the format.
    char text[kMessageBufferSize];
    std::snprintf(text, sizeof text, "%s:%%%d", context, static_cast<int>(percent));
    RunCallBack(L, text);
    lastPercent = percent;
    return true;
}

bool IsCanceled() noexcept {
    char name[kCancelEventNameSize];
    FormatCancelEventName(name, platform::CurrentProcessId());
    platform::EventHandle event = platform::OpenNamedEvent(name);
    if (event == nullptr) return false;
    bool canceled = false;
    if (platform::WaitForNamedEvent(event, kCancelProbeTimeoutMs) == platform::WaitResult::Signalled) {
        platform::ResetNamedEvent(event);
        canceled = true;
    }
    platform::CloseNamedEvent(event);
    return canceled;
}

void ReportOK(lua_State* L, const char* function) noexcept { SendStatus(L, function, ":OK", nullptr); }

void ReportFail(lua_State* L, const char* function) noexcept { SendStatus(L, function, ":FAIL", nullptr); }

void ReportFailWithDetail(lua_State* L, const char* function, const char* detail) noexcept {
    SendStatus(L, function, ":FAIL", detail);
}

void ReportError(lua_State* L, const char* function, const char* detail) noexcept {
    char message[kMessageBufferSize] = "Error in function ";
    AppendBounded(message, function, kMessageBufferSize);
    AppendBounded(message, " - ", kMessageBufferSize);
    AppendBounded(message, detail, kMessageBufferSize);
    RunCallBack(L, message);
}

void FormatCancelEventName(char (&name)[kCancelEventNameSize], std::uint32_t pid) noexcept {
    std::snprintf(name, sizeof name, kCancelEventNameFormat, static_cast<int>(pid));
}

namespace engine_channel::testing {

void ForgetLastPercent() noexcept { lastPercent = 0; }

}  // namespace engine_channel::testing
