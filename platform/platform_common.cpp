// The parts of the platform layer that every system shares: AllocBuffer and
// FreeBuffer over the system allocator of platform_*.cpp, with the fault and
// live-block hooks that the tests use, and console lines.
#include "platform/allocation_faults.h"
#include "platform/platform.h"
#include "platform/platform_detail.h"

#include <cstdio>

namespace {

std::uint32_t allocationsUntilFault = 0;  // 0: no fault armed
bool faultFired = false;
std::int64_t liveBlocks = 0;

}  // namespace

void* AllocBuffer(std::size_t size) noexcept {
    if (allocationsUntilFault != 0 && --allocationsUntilFault == 0) {
        faultFired = true;
        return nullptr;
    }
    void* block = platform::detail::SystemAllocZeroed(size == 0 ? 1 : size);
    if (block != nullptr) ++liveBlocks;
    return block;
}

void FreeBuffer(void* block) noexcept {
    if (block == nullptr) return;
    --liveBlocks;
    platform::detail::SystemFree(block);
}

namespace platform::testing {

void FailNthAllocation(std::uint32_t n) noexcept {
    allocationsUntilFault = n;
    faultFired = false;
}

bool AllocationFaultFired() noexcept { return faultFired; }

std::int64_t LiveBlocks() noexcept { return liveBlocks; }

}  // namespace platform::testing

namespace platform {

void WriteConsoleLine(Stream stream, const char* text) noexcept {
    std::FILE* file = stream == Stream::Output ? stdout : stderr;
    std::fputs(text, file);
    std::fputc('\n', file);
    std::fflush(file);
}

}  // namespace platform
