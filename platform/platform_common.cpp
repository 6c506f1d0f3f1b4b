// The parts of the platform layer that every system shares: AllocBuffer and
// FreeBuffer over the system allocator of platform_*.cpp, with the fault and
// live-block hooks that the tests use, and console lines. The hooks' counters
// are atomic: an engine may take buffers on several threads (the reference
// host decodes pages on worker threads).
#include "platform/allocation_faults.h"
#include "platform/platform.h"
#include "platform/platform_detail.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<std::uint32_t> allocationsUntilFault{0};  // 0: no fault armed
std::atomic<bool> faultFired{false};
std::atomic<std::int64_t> liveBlocks{0};

// Counts one call down towards the armed fault; true for the call that fails.
bool FaultDue() noexcept {
    std::uint32_t left = allocationsUntilFault.load(std::memory_order_relaxed);
    while (left != 0) {
        if (allocationsUntilFault.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
    }
    return false;
}

}  // namespace

void* AllocBuffer(std::size_t size) noexcept {
    if (FaultDue()) {
        faultFired.store(true, std::memory_order_relaxed);
        return nullptr;
    }
    void* block = platform::detail::SystemAllocZeroed(size == 0 ? 1 : size);
    if (block != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* AllocBufferForOverwrite(std::size_t size) noexcept {
    if (FaultDue()) {
        faultFired.store(true, std::memory_order_relaxed);
        return nullptr;
    }
    void* block = platform::detail::SystemAllocUncleared(size == 0 ? 1 : size);
    if (block != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void FreeBuffer(void* block) noexcept {
    if (block == nullptr) return;
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    platform::detail::SystemFree(block);
}

namespace platform::testing {

void FailNthAllocation(std::uint32_t n) noexcept {
    allocationsUntilFault.store(n, std::memory_order_relaxed);
    faultFired.store(false, std::memory_order_relaxed);
}

bool AllocationFaultFired() noexcept { return faultFired.load(std::memory_order_relaxed); }

std::int64_t LiveBlocks() noexcept { return liveBlocks.load(std::memory_order_relaxed); }

}  // namespace platform::testing

namespace platform {

void WriteConsoleLine(Stream stream, const char* text) noexcept {
    std::FILE* file = stream == Stream::Output ? stdout : stderr;
    std::fputs(text, file);
    std::fputc('\n', file);
    std::fflush(file);
}

}  // namespace platform
