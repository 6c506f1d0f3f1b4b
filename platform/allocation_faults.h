// Test hooks of the shared allocator: make one chosen AllocBuffer call fail,
// and count the blocks that are still live. Not part of the module's exports;
// tests link the platform library directly.
#pragma once

#include <cstdint>

namespace platform::testing {

// Arms a fault: the n-th AllocBuffer call from now returns null (1 = the very
// next call). 0 disarms. Only that one call fails; later calls succeed.
void FailNthAllocation(std::uint32_t n) noexcept;

// True once the armed fault has fired (cleared by FailNthAllocation).
bool AllocationFaultFired() noexcept;

// Blocks taken by AllocBuffer and not yet given back through FreeBuffer.
std::int64_t LiveBlocks() noexcept;

}  // namespace platform::testing
