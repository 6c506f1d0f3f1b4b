// Large blocks on Linux: still zero-filled calloc blocks that the engine and
// the module pass to each other, and marked for transparent huge pages over
// exactly the whole aligned huge pages inside them (read back from
// /proc/self/smaps, where the kernel lists the flag "hg").
#include "platform/platform.h"
#include "platform/platform_detail.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using platform::detail::AdviseHugePages;
using platform::detail::kHugePageBytes;
using platform::detail::kLargeBlockBytes;

namespace {

bool AllZero(const std::uint8_t* block, std::size_t size) {
    return std::all_of(block, block + size, [](std::uint8_t value) { return value == 0; });
}

// The address ranges [first, end) within [low, high) whose mapping carries
// the huge-page advice, adjacent ranges joined.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> AdvisedRanges(std::uintptr_t low, std::uintptr_t high) {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::uintptr_t start = 0, end = 0;
    while (std::getline(smaps, line)) {
        const std::size_t dash = line.find('-');
        const std::size_t space = line.find(' ');
        if (dash != std::string::npos && space != std::string::npos && dash < space &&
            line.find_first_not_of("0123456789abcdef") == dash) {
            start = std::stoull(line.substr(0, dash), nullptr, 16);
            end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            continue;
        }
        if (line.rfind("VmFlags:", 0) != 0) continue;
        std::istringstream flags(line.substr(8));
        std::string flag;
        bool advised = false;
        while (flags >> flag) advised = advised || flag == "hg";
        const std::uintptr_t first = std::max(start, low), last = std::min(end, high);
        if (!advised || first >= last) continue;
        if (!ranges.empty() && ranges.back().second == first)
            ranges.back().second = last;
        else
            ranges.emplace_back(first, last);
    }
    return ranges;
}

}  // namespace

TEST(AllocBuffer, LargeBlocksAreZeroFilledEvenWhereMemoryIsReused) {
    for (std::size_t size : {kLargeBlockBytes - 1, kLargeBlockBytes, (std::size_t{35} << 20) + 123}) {
        SCOPED_TRACE(size);
        // A block written and freed first: its memory may come back, and
        // must come back zero-filled.
        auto* dirty = static_cast<std::uint8_t*>(AllocBuffer(size));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xAB, size);
        FreeBuffer(dirty);
        auto* block = static_cast<std::uint8_t*>(AllocBuffer(size));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllZero(block, size));
        std::memset(block, 0x5A, size);
        // The engine releases the module's blocks with free(), and the
        // module the engine's calloc blocks with FreeBuffer.
        std::free(block);
        auto* engineBlock = static_cast<std::uint8_t*>(std::calloc(1, size));
        ASSERT_NE(engineBlock, nullptr);
        FreeBuffer(engineBlock);
    }
}

#if defined(__GLIBC__)
// Blocks above glibc's largest mapping threshold: the last one freed serves
// the next request it fits (at least half of it), zero-filled, without a
// fresh fault per page; smaller and larger requests get other blocks.
TEST(AllocBuffer, TheLastLargeBlockFreedServesTheNextPageWithoutFreshFaults) {
    const std::size_t large = (std::size_t{35} << 20) + 123;
    auto* first = static_cast<std::uint8_t*>(AllocBuffer(large));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xAB, large);
    FreeBuffer(first);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto* again = static_cast<std::uint8_t*>(AllocBuffer(large - 4096));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(AllZero(again, large - 4096));
    std::memset(again, 0x5A, large - 4096);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Every 4 KiB page faulted afresh would be 8960 faults.
    EXPECT_LT(after.ru_minflt - before.ru_minflt, 896);
    const struct {
        const char* name;
        std::size_t size;
    } others[] = {{"less than half of the kept block", large / 2 - 4096}, {"more than the kept block", 2 * large}};
    FreeBuffer(again);
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        auto* kept = static_cast<std::uint8_t*>(AllocBuffer(large));
        ASSERT_NE(kept, nullptr);
        std::memset(kept, 0xAB, large);
        FreeBuffer(kept);
        auto* block = static_cast<std::uint8_t*>(AllocBuffer(other.size));
        ASSERT_NE(block, nullptr);
        EXPECT_NE(block, kept);
        EXPECT_TRUE(AllZero(block, other.size));
        FreeBuffer(block);
    }
}
#endif

#if defined(__GLIBC__)
// Blocks of several MiB (a colour page's record, its gray copy) are kept a
// few at a time: each comes back for the request it fits best.
TEST(AllocBuffer, AFewLargeBlocksAreKeptAndEachServesTheRequestItFits) {
    const std::size_t record = (std::size_t{26} << 20) + 77, gray = (std::size_t{9} << 20) + 5;
    auto* first = static_cast<std::uint8_t*>(AllocBuffer(record));
    auto* second = static_cast<std::uint8_t*>(AllocBuffer(gray));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::memset(first, 0xAB, record);
    std::memset(second, 0xCD, gray);
    FreeBuffer(first);
    FreeBuffer(second);
    auto* grayAgain = static_cast<std::uint8_t*>(AllocBuffer(gray - 100));
    auto* recordAgain = static_cast<std::uint8_t*>(AllocBufferForOverwrite(record));
    EXPECT_EQ(grayAgain, second);
    EXPECT_EQ(recordAgain, first);
    ASSERT_NE(grayAgain, nullptr);
    EXPECT_TRUE(AllZero(grayAgain, gray - 100));
    FreeBuffer(grayAgain);
    FreeBuffer(recordAgain);
    // Below 4 MiB glibc's heap is left to keep them.
    auto* small = static_cast<std::uint8_t*>(AllocBuffer(std::size_t{1} << 20));
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(AllZero(small, std::size_t{1} << 20));
    FreeBuffer(small);
}
#endif

TEST(AdviseHugePages, MarksExactlyTheWholeAlignedHugePagesInsideTheBlock) {
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    const std::size_t page = 4096, huge = kHugePageBytes;
    struct Case {
        const char* name;
        std::size_t offset, size;              // the block, from a huge-page boundary
        std::size_t advisedFirst, advisedEnd;  // expected, from the same boundary; equal: none
    } cases[] = {
        {"aligned block of two huge pages", 0, 2 * huge, 0, 2 * huge},
        {"block one page in, ends one page past two huge pages", page, 2 * huge, huge, 2 * huge},
        {"block one byte in, four huge pages long", 1, 4 * huge, huge, 4 * huge},
        {"aligned block, one byte short of three huge pages", 0, 3 * huge - 1, 0, 2 * huge},
        {"block below the large-block size", 0, kLargeBlockBytes - 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A mapping of its own with a huge page of room on both sides.
        const std::size_t length = c.offset + c.size + 3 * huge;
        void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapping, MAP_FAILED);
        const auto low = reinterpret_cast<std::uintptr_t>(mapping);
        const std::uintptr_t base = (low + huge) & ~std::uintptr_t{huge - 1};
        auto* block = reinterpret_cast<std::uint8_t*>(base + c.offset);
        for (std::size_t i = 0; i < c.size; i += page / 2) block[i] = static_cast<std::uint8_t>(i / page + 1);

        AdviseHugePages(block, c.size);

        const auto ranges = AdvisedRanges(low, low + length);
        if (c.advisedFirst == c.advisedEnd) {
            EXPECT_TRUE(ranges.empty());
        } else {
            ASSERT_EQ(ranges.size(), 1u);
            EXPECT_EQ(ranges[0].first - base, c.advisedFirst);
            EXPECT_EQ(ranges[0].second - base, c.advisedEnd);
        }
        bool unchanged = true;
        for (std::size_t i = 0; i < c.size; i += page / 2)
            unchanged = unchanged && block[i] == static_cast<std::uint8_t>(i / page + 1);
        EXPECT_TRUE(unchanged);
        munmap(mapping, length);
    }
}
