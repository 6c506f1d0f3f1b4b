// The engine channel: how the module's messages reach the engine's script and
// how the engine's request to cancel reaches the module.
//
//   RunCallBack            deliver one message to the script's CallBack
//   ReportProgress         "context:%N", suppressing a repeated percent; probes cancellation
//   ReportOK / ReportFail  "function:OK", "function:FAIL"
//   ReportFailWithDetail   "function:FAIL - detail"
//   ReportError            "Error in function function - detail"
//   IsCanceled             probe (and consume) the engine's cancellation event
//
// Messages are placed between single quotes in the script text
// CallBack('<message>') without escaping, so they must hold no quote,
// backslash or line break; every message of this module is built from fixed
// texts. None of these functions raises a Lua error or fails visibly.
#pragma once

#include <cstdint>

struct lua_State;

// Size of every message and script-text buffer, terminator included.
constexpr std::uint32_t kMessageBufferSize = 2000;

// The cancellation event is named with this format and the process id.
constexpr const char* kCancelEventNameFormat = "PAGEPROC_CANCELED_EVENT_%d";
constexpr std::uint32_t kCancelEventNameSize = 260;

// The probe's longest wait for the event, in milliseconds.
constexpr std::uint32_t kCancelProbeTimeoutMs = 40;

// Runs CallBack('<message>') in L and restores the stack top. A message that
// does not fit the 2000-byte script text is not delivered; "String too long"
// goes to stderr for each part that did not fit.
void RunCallBack(lua_State* L, const char* message) noexcept;

// Sends "<context>:%<percent>" unless the engine asked to cancel (returns
// false, nothing sent) or percent repeats the last percent sent, module-wide
// (returns true, nothing sent). Every call probes the event.
bool ReportProgress(lua_State* L, const char* context, std::int32_t percent) noexcept;

// True when the engine had signalled its cancellation event; the signal is
// consumed. Waits at most 40 ms when the event exists, not at all otherwise.
bool IsCanceled() noexcept;

void ReportOK(lua_State* L, const char* function) noexcept;
void ReportFail(lua_State* L, const char* function) noexcept;
void ReportFailWithDetail(lua_State* L, const char* function, const char* detail) noexcept;
void ReportError(lua_State* L, const char* function, const char* detail) noexcept;

// Writes the cancellation event's name for process id pid into name.
void FormatCancelEventName(char (&name)[kCancelEventNameSize], std::uint32_t pid) noexcept;

namespace engine_channel::testing {
// Forgets the last percent sent, as if the module had just been loaded.
void ForgetLastPercent() noexcept;
}  // namespace engine_channel::testing
