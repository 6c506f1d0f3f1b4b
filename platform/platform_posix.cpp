// POSIX stand-ins for the Windows services: calloc/free for global memory,
// named semaphores for named events, getpid for the process id.
//
// Large blocks (page buffers of several MiB) are fresh memory more often
// than not: glibc maps every block above its mapping threshold (at most
// 32 MiB) anew and unmaps it when freed, and even heap memory is fresh the
// first time. Touching fresh memory costs a page fault per 4 KiB page, which
// for a 600-dpi page costs far more than reading or writing its pixels. On
// Linux such blocks are therefore marked for transparent huge pages (one
// fault per 2 MiB); they stay ordinary calloc blocks, zero-filled and freed
// with free(), so blocks still pass between the engine and the module.
// Blocks above glibc's largest mapping threshold (32 MiB: a 600-dpi gray
// page) would still be mapped and zeroed afresh for every page, and so are
// blocks of several MiB that a decoding thread's arena gives back to the
// system with the heap that held them; the last few such blocks freed are
// therefore kept (a few per process) and handed, zero-filled again, to the
// next requests they fit, so that a run of such pages faults its memory in
// once (KeptBlocks).
#include "platform/platform.h"
#include "platform/platform_detail.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

enum class Owner { Us, Other, Unknown };

// Who owns the semaphore of semaphoreName ("/NAME"). Named semaphores are
// world-visible: another local user may create one under a name we are
// about to use, to stall or signal us. On Linux a semaphore is the file
// /dev/shm/sem.NAME, whose owner tells; that folder is sticky, so a file
// of ours cannot be swapped for another's between this check and sem_open.
// Elsewhere the owner cannot be learnt: Unknown.
Owner SemaphoreOwner(const char* semaphoreName) {
#if defined(__linux__)
    char path[kMaxSemaphoreName + 16];
    const int written = std::snprintf(path, sizeof path, "/dev/shm/sem.%s", semaphoreName + 1);
    if (written <= 0 || static_cast<std::size_t>(written) >= sizeof path) return Owner::Other;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? Owner::Unknown : Owner::Other;
    struct stat facts {};
    const bool ours = fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_uid == geteuid();
    close(fd);
    return ours ? Owner::Us : Owner::Other;
#else
    (void)semaphoreName;
    return Owner::Unknown;
#endif
}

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

void AdviseHugePages(void* block, std::size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
    if (block == nullptr || size < kLargeBlockBytes) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
    const std::uintptr_t end = (start + size) & ~std::uintptr_t{kHugePageBytes - 1};
    // Advice only: a kernel without transparent huge pages refuses it, and
    // the block works as before.
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

#if defined(__GLIBC__)
namespace {

// The large blocks kept after they were freed, for the next requests that
// fit them: a few blocks of at least kKeptFromBytes, together at most
// kMostKeptBytes; a block serves a request for at least half of it (so a
// small request never holds a large block). A block that does not fit
// replaces the smallest kept one if it is larger.
class KeptBlocks {
public:
    // The blocks kept are given back when the library is unloaded or the
    // process ends; a block freed after that is freed at once.
    ~KeptBlocks() {
        closed_.store(true);
        std::lock_guard<std::mutex> lock(mutex_);
        for (Slot& slot : slots_) std::free(slot.block);
        for (Slot& slot : slots_) slot = Slot{};
        keptBytes_ = 0;
    }

    void* Take(std::size_t size) noexcept {
        if (size < kKeptFromBytes || closed_.load()) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* best = nullptr;
        for (Slot& slot : slots_)
            if (slot.block != nullptr && size <= slot.usable && size >= slot.usable / 2 &&
                (best == nullptr || slot.usable < best->usable))
                best = &slot;
        if (best == nullptr) return nullptr;
        void* block = best->block;
        keptBytes_ -= best->usable;
        *best = Slot{};
        return block;
    }
    // Keeps block (false: the caller frees it).
    bool Keep(void* block) noexcept {
        const std::size_t usable = malloc_usable_size(block);
        if (usable < kKeptFromBytes || usable > kMostKeptBytes || closed_.load()) return false;
        void* replaced = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot* smallest = &slots_[0];
            for (Slot& slot : slots_)
                if (slot.usable < smallest->usable) smallest = &slot;  // an empty slot has 0
            if (smallest->block != nullptr && smallest->usable >= usable) return false;
            if (keptBytes_ - smallest->usable + usable > kMostKeptBytes) return false;
            replaced = smallest->block;
            keptBytes_ = keptBytes_ - smallest->usable + usable;
            *smallest = Slot{block, usable};
        }
        std::free(replaced);
        return true;
    }

    // A 600-dpi 1-bit page is 4.2 MiB; glibc's own heap keeps smaller blocks well.
    static constexpr std::size_t kKeptFromBytes = std::size_t{4} << 20;
    static constexpr std::size_t kMostKeptBytes = std::size_t{128} << 20;

private:
    struct Slot {
        void* block = nullptr;
        std::size_t usable = 0;
    };
    std::mutex mutex_;
    Slot slots_[4];
    std::size_t keptBytes_ = 0;
    std::atomic<bool> closed_{false};
};

KeptBlocks keptBlocks;

}  // namespace
#endif

void* SystemAllocZeroed(std::size_t size) noexcept {
#if defined(__GLIBC__)
    if (void* kept = keptBlocks.Take(size)) return std::memset(kept, 0, size);
#endif
    // calloc leaves fresh memory untouched (the system gives it zero-filled),
    // so the advice comes before the first fault.
    void* block = std::calloc(1, size);
    AdviseHugePages(block, size);
    return block;
}

void* SystemAllocUncleared(std::size_t size) noexcept {
#if defined(__GLIBC__)
    if (void* kept = keptBlocks.Take(size)) return kept;
#endif
    void* block = std::malloc(size);
    AdviseHugePages(block, size);
    return block;
}

void SystemFree(void* block) noexcept {
#if defined(__GLIBC__)
    if (block != nullptr && keptBlocks.Keep(block)) return;
#endif
    std::free(block);
}

}  // namespace detail

std::uint32_t CurrentProcessId() noexcept { return static_cast<std::uint32_t>(getpid()); }

EventHandle OpenNamedEvent(const char* name) noexcept {
    char semaphoreName[kMaxSemaphoreName];
    if (!MakeSemaphoreName(name, semaphoreName)) return nullptr;
    // Another user's event is no event of our engine: neither its signal nor its waits count.
    if (SemaphoreOwner(semaphoreName) == Owner::Other) return nullptr;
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
    // Created exclusively; an existing one is used only when this user made it.
    sem_t* semaphore = sem_open(semaphoreName, O_CREAT | O_EXCL, 0600, 0);
    if (semaphore == SEM_FAILED && errno == EEXIST && SemaphoreOwner(semaphoreName) == Owner::Us)
        semaphore = sem_open(semaphoreName, 0);
    return semaphore == SEM_FAILED ? nullptr : semaphore;
}

bool SignalNamedEvent(EventHandle event) noexcept { return sem_post(AsSemaphore(event)) == 0; }

void DestroyNamedEvent(EventHandle event, const char* name) noexcept {
    if (event != nullptr) sem_close(AsSemaphore(event));
    char semaphoreName[kMaxSemaphoreName];
    if (MakeSemaphoreName(name, semaphoreName)) sem_unlink(semaphoreName);
}

}  // namespace platform
