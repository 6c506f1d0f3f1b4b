// Out-of-memory sweep: runs an operation with its 1st, 2nd, ... allocation
// failing in turn, until a run meets no fault. Every failing run must give
// the operation's documented failure and give back every block it took.
#pragma once

#include "platform/allocation_faults.h"

#include <gtest/gtest.h>

// operation() performs the operation and returns its outcome; check(outcome,
// faultFired) asserts what that outcome must be and releases it. Returns the
// number of allocations that were made to fail.
template <typename Operation, typename Check>
int SweepAllocationFailures(Operation operation, Check check) {
    using platform::testing::AllocationFaultFired;
    using platform::testing::FailNthAllocation;
    using platform::testing::LiveBlocks;
    for (int failing = 1; failing < 1000; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        const std::int64_t before = LiveBlocks();
        FailNthAllocation(static_cast<std::uint32_t>(failing));
        auto outcome = operation();
        const bool fired = AllocationFaultFired();
        FailNthAllocation(0);
        check(outcome, fired);
        EXPECT_EQ(LiveBlocks(), before) << "blocks left behind";
        if (!fired) return failing - 1;
    }
    ADD_FAILURE() << "the operation never completed";
    return -1;
}
