// What each platform file provides to the shared parts of the platform layer.
#pragma once

#include <cstddef>

namespace platform::detail {

void* SystemAllocZeroed(std::size_t size) noexcept;
void* SystemAllocUncleared(std::size_t size) noexcept;
void SystemFree(void* block) noexcept;

#if !defined(_WIN32)
// The huge page of x86-64 and of arm64 with 4 KiB pages; a multiple of every
// base page size, so its multiples are valid bounds of an advice.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// Blocks of this size and more always hold at least one whole aligned huge page.
constexpr std::size_t kLargeBlockBytes = 2 * kHugePageBytes;

// Marks the whole 2 MiB-aligned huge pages inside the size bytes at block
// for transparent huge pages (madvise MADV_HUGEPAGE); nothing for blocks
// below kLargeBlockBytes, null, or systems without the advice. The memory
// and its contents are unchanged.
void AdviseHugePages(void* block, std::size_t size) noexcept;
#endif

}  // namespace platform::detail
