// Tests of the host's one error idiom (host/page/status.h): what a Status
// carries, that an ok one costs no allocation, Prefixed, and Result with a
// move-only value.
#include "host/page/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace {

// Constant-initialised, so allocations made by static constructors before main are counted
// correctly, and atomic because operator new may run on more than one thread.
std::atomic<long> allocations{0};

}  // namespace

// Every allocation of this test program is counted.
void* operator new(std::size_t bytes) {
    ++allocations;
    // malloc(0) may return null, which would be taken here for exhausted memory, so a request for
    // zero bytes asks for one.
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    throw std::bad_alloc();
}
// Blocks come from malloc above, so both forms of delete must hand them to free; replacing new
// alone would mix two allocators.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace blankpage::page {
namespace {

Status Fails(Failure kind, const std::string& message) { return Status(kind, message); }
Status Passes() { return {}; }

TEST(Status, OkCarriesNoFailureAndCostsNoAllocation) {
    // Only Status operations may stand between this reading and the comparison below: the counter
    // is program-wide, so any other allocation in between would fail the test.
    const long before = allocations.load();
    Status status = Passes();
    Status moved = std::move(status);
    const Status copied = moved;
    const Status prefixed = copied.Prefixed("scan.tif: ");
    EXPECT_EQ(allocations.load(), before);
    // The moved-from status is left out; only the three that still have a defined role are
    // checked.
    const Status* const all[] = {&moved, &copied, &prefixed};
    for (const Status* each : all) {
        EXPECT_TRUE(each->ok());
        EXPECT_EQ(each->message(), "");
        EXPECT_FALSE(each->Is(Failure::Usage));
    }
}

TEST(Status, AFailureCarriesItsKindAndMessageThroughCopiesAndMoves) {
    // The Results case has an empty message on purpose: failing depends on the kind, not on there
    // being text.
    const struct {
        Failure kind;
        const char* message;
    } cases[] = {{Failure::Usage, "--jobs needs a number"},
                 {Failure::Input, "not a TIFF file"},
                 {Failure::Results, ""},
                 {Failure::Cancelled, "cancelled"}};
    for (const auto& c : cases) {
        Status original = Fails(c.kind, c.message);
        const Status copy = original;
        Status moved = std::move(original);
        const Status* const both[] = {&copy, &moved};
        for (const Status* each : both) {
            EXPECT_FALSE(each->ok());
            EXPECT_EQ(each->kind(), c.kind);
            EXPECT_TRUE(each->Is(c.kind));
            // Asks for a kind that is surely not the case's own: Setup for the Usage case, Usage
            // for the others.
            EXPECT_FALSE(each->Is(c.kind == Failure::Usage ? Failure::Setup : Failure::Usage));
            EXPECT_EQ(each->message(), c.message);
        }
        // Overwriting a failure with an ok Status must clear it, without reaching the copy made
        // earlier.
        moved = Status();
        EXPECT_TRUE(moved.ok());
        EXPECT_EQ(copy.message(), c.message);  // a copy is its own
    }
}

TEST(Status, PrefixedPutsTheContextBeforeTheMessageAndKeepsTheKind) {
    const Status failure(Failure::Output, "No space left on device");
    const Status once = failure.Prefixed("cannot write out.pdf: ");
    EXPECT_EQ(once.message(), "cannot write out.pdf: No space left on device");
    EXPECT_EQ(once.kind(), Failure::Output);
    EXPECT_EQ(failure.message(), "No space left on device");  // the original is untouched
    // Here Prefixed is called on a temporary, above on a const object. Each call puts its text in
    // front, so the outermost context is added last.
    const Status twice = Status(once).Prefixed("run: ");
    EXPECT_EQ(twice.message(), "run: cannot write out.pdf: No space left on device");
}

TEST(Status, WithCarriesTheKindsOfSeveralFailuresAndKeepsTheFirstOne) {
    Status outcome;
    outcome.With(Status());
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.Kinds(), 0u);
    EXPECT_FALSE(outcome.AlsoIs(Failure::Input));

    // The outcome is still ok, so it takes over this failure's kind and message; the later one
    // adds only its kind, and its message is dropped.
    outcome.With(Status(Failure::Input, "scan.tif: page 2: not a TIFF file"));
    outcome.With(Status());  // an ok one adds nothing
    outcome.With(Status(Failure::NothingToWrite, "out.pdf would hold no page"));
    EXPECT_EQ(outcome.kind(), Failure::Input);
    EXPECT_EQ(outcome.message(), "scan.tif: page 2: not a TIFF file");
    EXPECT_EQ(outcome.Kinds(), KindBit(Failure::Input) | KindBit(Failure::NothingToWrite));
    EXPECT_TRUE(outcome.AlsoIs(Failure::NothingToWrite));
    EXPECT_TRUE(outcome.Is(Failure::Input));
    EXPECT_FALSE(outcome.Is(Failure::NothingToWrite));  // Is asks for its own kind only
    EXPECT_FALSE(outcome.AlsoIs(Failure::Output));

    Status later(Failure::Output, "out.pdf: No space left on device");
    // Output is its own kind, and outcome brings Input and NothingToWrite, so three bits are set
    // while kind() stays Output.
    later.With(outcome);  // kinds already carried come along too
    const Status copied = later;
    EXPECT_EQ(copied.kind(), Failure::Output);
    EXPECT_EQ(copied.Kinds(), KindBit(Failure::Output) | KindBit(Failure::Input) | KindBit(Failure::NothingToWrite));
    EXPECT_EQ(outcome.Kinds(), KindBit(Failure::Input) | KindBit(Failure::NothingToWrite));  // its own stay
}

// Both returns rely on Result converting implicitly, from a failed Status or from the value.
Result<std::unique_ptr<int>> MakeNumber(bool works) {
    if (!works) return Status(Failure::Setup, "cannot load the module");
    return std::make_unique<int>(42);
}

TEST(Result, HoldsAMoveOnlyValueOrTheFailure) {
    Result<std::unique_ptr<int>> made = MakeNumber(true);
    ASSERT_TRUE(made.ok());
    EXPECT_TRUE(made.status().ok());
    // value() on an rvalue lets the unique_ptr be moved out; made must not be read for its value
    // afterwards.
    const std::unique_ptr<int> number = std::move(made).value();
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(*number, 42);

    Result<std::unique_ptr<int>> refused = MakeNumber(false);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.status().kind(), Failure::Setup);
    EXPECT_EQ(refused.status().message(), "cannot load the module");
    // Taking the status from an rvalue must still yield the whole message.
    const Status taken = std::move(refused).status();
    EXPECT_EQ(taken.message(), "cannot load the module");

    // A const Result can only be read in place, so this covers value() without a move.
    const Result<std::string> text = std::string("page 1");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), "page 1");
}

}  // namespace
}  // namespace blankpage::page
