// The shared allocator and its fault hook.
#include "platform/allocation_faults.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using platform::testing::AllocationFaultFired;
using platform::testing::FailNthAllocation;
using platform::testing::LiveBlocks;

// A request for zero bytes must still give a block that can be freed, so null can be read as
// failure whatever the size. Freeing null is accepted.
TEST(AllocBuffer, GivesZeroFilledBlocksEvenForZeroBytes) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}}) {
        auto* block = static_cast<std::uint8_t*>(AllocBuffer(size));
        ASSERT_NE(block, nullptr) << size;
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
        FreeBuffer(block);
    }
    FreeBuffer(nullptr);
}

// The count starts at the arming call, and the fault strikes once: the third request fails and the
// fourth succeeds.
TEST(AllocBuffer, FailsExactlyTheArmedCallAndCountsLiveBlocks) {
    const std::int64_t before = LiveBlocks();
    FailNthAllocation(3);
    void* first = AllocBuffer(8);
    void* second = AllocBuffer(8);
    EXPECT_FALSE(AllocationFaultFired());
    void* third = AllocBuffer(8);
    void* fourth = AllocBuffer(8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    EXPECT_TRUE(AllocationFaultFired());
    // Three of the four requests gave a block; the refused one must not be counted as live.
    EXPECT_EQ(LiveBlocks(), before + 3);
    FreeBuffer(first);
    FreeBuffer(second);
    FreeBuffer(fourth);
    EXPECT_EQ(LiveBlocks(), before);
    // Disarming also resets the fired flag, so read the flag before this call.
    FailNthAllocation(0);
    EXPECT_FALSE(AllocationFaultFired());
}

// Both allocators share one call counter: the zeroing call is the first and the overwrite call the
// second, which fails.
TEST(AllocBufferForOverwrite, CountsAndFailsAsAllocBufferAndGivesWritableBlocks) {
    const std::int64_t before = LiveBlocks();
    FailNthAllocation(2);
    void* zeroed = AllocBuffer(64);
    void* refused = AllocBufferForOverwrite(64);
    EXPECT_TRUE(AllocationFaultFired());
    EXPECT_EQ(refused, nullptr);
    for (std::size_t size : {std::size_t{0}, std::size_t{4096}, (std::size_t{40} << 20) + 5}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<std::uint8_t*>(AllocBufferForOverwrite(size));
        ASSERT_NE(block, nullptr);
        // Two blocks are live here, the zeroed one and this one, since each pass frees its own.
        EXPECT_EQ(LiveBlocks(), before + 2);
        // With size 0 there is no last byte, and size - 1 would wrap around.
        if (size != 0) {
            std::memset(block, 0x5A, size);
            EXPECT_EQ(block[size - 1], 0x5A);
        }
        FreeBuffer(block);
    }
    FreeBuffer(zeroed);
    EXPECT_EQ(LiveBlocks(), before);
    FailNthAllocation(0);
}
