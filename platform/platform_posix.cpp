// POSIX stand-ins for the Windows services: calloc/free for global memory,
// named semaphores for named events, getpid for the process id.
#include "platform/platform.h"
#include "platform/platform_detail.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

namespace platform {
namespace {

// Semaphore names are the event name with a leading slash.
constexpr std::size_t kMaxSemaphoreName = 256;

bool MakeSemaphoreName(const char* eventName, char (&out)[kMaxSemaphoreName]) {
    const int written = std::snprintf(out, sizeof out, "/%s", eventName);
    return written > 0 && static_cast<std::size_t>(written) < sizeof out;
}

sem_t* AsSemaphore(EventHandle event) { return static_cast<sem_t*>(event); }

timespec DeadlineAfter(std::uint32_t timeoutMs) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

namespace detail {

void* SystemAllocZeroed(std::size_t size) noexcept { return std::calloc(1, size); }
void SystemFree(void* block) noexcept { std::free(block); }

}  // namespace detail

std::uint32_t CurrentProcessId() noexcept { return static_cast<std::uint32_t>(getpid()); }

EventHandle OpenNamedEvent(const char* name) noexcept {
    char semaphoreName[kMaxSemaphoreName];
    if (!MakeSemaphoreName(name, semaphoreName)) return nullptr;
    sem_t* semaphore = sem_open(semaphoreName, 0);
    return semaphore == SEM_FAILED ? nullptr : semaphore;
}

WaitResult WaitForNamedEvent(EventHandle event, std::uint32_t timeoutMs) noexcept {
    const timespec deadline = DeadlineAfter(timeoutMs);
    while (sem_timedwait(AsSemaphore(event), &deadline) != 0) {
        if (errno == EINTR) continue;
        return errno == ETIMEDOUT ? WaitResult::TimedOut : WaitResult::Failed;
    }
    return WaitResult::Signalled;
}

void ResetNamedEvent(EventHandle event) noexcept {
    while (sem_trywait(AsSemaphore(event)) == 0 || errno == EINTR) {
    }
}

void CloseNamedEvent(EventHandle event) noexcept { sem_close(AsSemaphore(event)); }

EventHandle CreateNamedEvent(const char* name) noexcept {
    char semaphoreName[kMaxSemaphoreName];
    if (!MakeSemaphoreName(name, semaphoreName)) return nullptr;
    sem_t* semaphore = sem_open(semaphoreName, O_CREAT, 0600, 0);
    return semaphore == SEM_FAILED ? nullptr : semaphore;
}

bool SignalNamedEvent(EventHandle event) noexcept { return sem_post(AsSemaphore(event)) == 0; }

void DestroyNamedEvent(EventHandle event, const char* name) noexcept {
    if (event != nullptr) sem_close(AsSemaphore(event));
    char semaphoreName[kMaxSemaphoreName];
    if (MakeSemaphoreName(name, semaphoreName)) sem_unlink(semaphoreName);
}

}  // namespace platform
