// AllocBuffer and FreeBuffer on Windows: fixed, zero-filled global memory
// that an engine can hand to GlobalFree and the module can take from one.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

TEST(WindowsGlobalMemory, BlocksAreFixedZeroFilledGlobalMemory) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<std::uint8_t*>(AllocBuffer(size));
        ASSERT_NE(block, nullptr);
        EXPECT_GE(GlobalSize(block), std::max<std::size_t>(size, 1));
        EXPECT_EQ(GlobalHandle(block), static_cast<HGLOBAL>(block));  // fixed: the handle is the address
        EXPECT_EQ(GlobalFlags(block) & (GMEM_DISCARDABLE | GMEM_DISCARDED | GMEM_LOCKCOUNT), 0u);
        EXPECT_TRUE(std::all_of(block, block + size, [](std::uint8_t value) { return value == 0; }));
        FreeBuffer(block);
    }
}

TEST(WindowsGlobalMemory, BlocksGoBackToTheSystem) {
    // A block from GlobalAlloc(0x40) released by FreeBuffer, and a block of
    // AllocBuffer's released by GlobalFree: both return null, the API's
    // success. Many rounds of large blocks would exhaust a 32-bit process if
    // either leaked.
    for (int round = 0; round < 64; ++round) {
        void* engineBlock = GlobalAlloc(0x40, std::size_t{64} << 20);
        ASSERT_NE(engineBlock, nullptr) << round;
        FreeBuffer(engineBlock);
        void* moduleBlock = AllocBuffer(std::size_t{64} << 20);
        ASSERT_NE(moduleBlock, nullptr) << round;
        ASSERT_EQ(GlobalFree(moduleBlock), nullptr) << round;
    }
}
