// The Windows services themselves: global memory, named events, process id.
#include "platform/platform.h"
#include "platform/platform_detail.h"

#include <windows.h>

// The flags and access mask that the engine and the module agree on.
static_assert(GPTR == 0x40, "GlobalAlloc flags: fixed, zero-initialised");
static_assert(EVENT_ALL_ACCESS == 0x1F0003, "full access to the cancellation event");

namespace platform {

namespace detail {

// 0x40: GMEM_FIXED | GMEM_ZEROINIT.
void* SystemAllocZeroed(std::size_t size) noexcept { return GlobalAlloc(GPTR, size); }
void* SystemAllocUncleared(std::size_t size) noexcept { return GlobalAlloc(GMEM_FIXED, size); }
void SystemFree(void* block) noexcept { GlobalFree(block); }

}  // namespace detail

std::uint32_t CurrentProcessId() noexcept { return GetCurrentProcessId(); }

EventHandle OpenNamedEvent(const char* name) noexcept { return OpenEventA(EVENT_ALL_ACCESS, FALSE, name); }

WaitResult WaitForNamedEvent(EventHandle event, std::uint32_t timeoutMs) noexcept {
    switch (WaitForSingleObject(event, timeoutMs)) {
        case WAIT_OBJECT_0: return WaitResult::Signalled;
        case WAIT_TIMEOUT: return WaitResult::TimedOut;
        default: return WaitResult::Failed;
    }
}

void ResetNamedEvent(EventHandle event) noexcept { ResetEvent(event); }

void CloseNamedEvent(EventHandle event) noexcept { CloseHandle(event); }

EventHandle CreateNamedEvent(const char* name) noexcept {
    // Manual reset: the event stays signalled until the module's probe resets it.
    return CreateEventA(nullptr, TRUE, FALSE, name);
}

bool SignalNamedEvent(EventHandle event) noexcept { return SetEvent(event) != 0; }

void DestroyNamedEvent(EventHandle event, const char* /*name*/) noexcept {
    // The name disappears with the last handle.
    if (event != nullptr) CloseHandle(event);
}

}  // namespace platform
