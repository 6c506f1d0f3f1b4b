// What each platform file provides to the shared parts of the platform layer.
#pragma once

#include <cstddef>

namespace platform::detail {

void* SystemAllocZeroed(std::size_t size) noexcept;
void SystemFree(void* block) noexcept;

}  // namespace platform::detail
