// The few operating-system services the module and its engines use, behind one
// small interface. Windows builds call the real API (platform_win32.cpp); every
// other system gets the POSIX stand-ins of platform_posix.cpp.
//
//   AllocBuffer / FreeBuffer   shared zero-filled global memory
//   AllocBufferForOverwrite    the same without the zero fill, for blocks written whole at once
//   CurrentProcessId           id of the process the module is loaded into
//   OpenNamedEvent ...         the module's side of a named event (open, wait, reset, close)
//   CreateNamedEvent ...       the engine's side (create, signal, destroy)
//   WriteConsoleLine           one line on stdout or stderr, flushed
//
// Named events on POSIX are named semaphores: the event "NAME" is the semaphore
// "/NAME". Signalling posts it; resetting drains it; waiting takes one count.
#pragma once

#include <cstddef>
#include <cstdint>

// Takes size bytes of fixed, zero-filled memory from the one heap that the
// engine and the module share (Windows: GlobalAlloc(0x40, size); POSIX: calloc,
// on Linux with blocks of 4 MiB and more advised for transparent huge pages).
// Returns null when the system refuses. A request for 0 bytes still gives a
// unique block, so null always means failure.
void* AllocBuffer(std::size_t size) noexcept;

// AllocBuffer for a block the caller writes whole before anything reads it
// (a conversion's every pixel): the same memory and the same failures, but
// its bytes are left as they were (Windows: GlobalAlloc(0, size); POSIX:
// malloc), so a block of memory used before is not cleared for nothing.
void* AllocBufferForOverwrite(std::size_t size) noexcept;

// Releases a block from AllocBuffer (Windows: GlobalFree; POSIX: free).
// Null is accepted and ignored.
void FreeBuffer(void* block) noexcept;

namespace platform {

std::uint32_t CurrentProcessId() noexcept;

// An open named event; null means "no event".
using EventHandle = void*;

enum class WaitResult { Signalled, TimedOut, Failed };

// Opens an existing event with full access, without creating it.
// Returns null when there is no such event or access is refused, and on
// Linux when another user owns it (a planted event must not stall or cancel
// this process's work).
EventHandle OpenNamedEvent(const char* name) noexcept;
// Waits up to timeoutMs milliseconds for the event to be signalled.
WaitResult WaitForNamedEvent(EventHandle event, std::uint32_t timeoutMs) noexcept;
// Puts a signalled event back into the unsignalled state.
void ResetNamedEvent(EventHandle event) noexcept;
void CloseNamedEvent(EventHandle event) noexcept;

// Engine side: creates the event, unsignalled. An event of that name that
// exists already is opened only when this process's user made it (on Linux;
// the owner is checked); one of another user gives null, as any failure does.
// The event lives until DestroyNamedEvent.
EventHandle CreateNamedEvent(const char* name) noexcept;
// Signals the event; it stays signalled until a waiter resets it.
bool SignalNamedEvent(EventHandle event) noexcept;
// Closes the engine's handle and removes the name, so later opens fail.
void DestroyNamedEvent(EventHandle event, const char* name) noexcept;

enum class Stream { Output, Error };

// Writes text and a line end to the stream and flushes it.
void WriteConsoleLine(Stream stream, const char* text) noexcept;

}  // namespace platform
