// How the host reports failure, in one idiom:
//
//   Every fallible function of the host returns a `page::Status`, or a
//   `page::Result<T>` holding either its value or a Status; a Status is ok,
//   or a failure of a kind with its message in the user's words; the exit
//   status of the program is chosen from the run's outcome in one place,
//   cli's `ExitStatusOf`.
//
//   Failure   the kinds of failure the host tells apart
//   Status    ok, or a failure: its kind and message; Prefixed puts context before the message;
//             With adds another failure's kind (a run's outcome may be several: AlsoIs, Kinds)
//   Result    a value, or the Status of why there is none
//
// An ok Status is one null pointer: making, moving, testing and dropping it
// allocate nothing, so the per-page path pays for a failure only when there
// is one. A failure that is data (a page that could not be read travels to
// the books and is reported there) is a Status field of what carries it.
// Exceptions stay inside the codec adapters, where C callbacks need them,
// and std::bad_alloc is caught as the last guard at the top of main and of
// a worker.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace blankpage::page {

// The kinds of failure. Each one names a situation the host tells apart;
// cli's ExitStatusOf gives each its exit status, so a new kind is one more
// entry here and one more row in its table.
enum class Failure : std::uint8_t {
    Usage,           // the command line (or a list's line) asks for what cannot be done
    OutputTaken,     // an output's name is taken and --force was not given
    ListUnreadable,  // a list of input files (--files-from) could not be read
    Setup,           // the module, the script, an output, the log or a worker could not be set up
    Locked,          // a file is locked by another process (the --resume log by another run)
    Input,           // a file or a page could not be read or judged
    OutOfMemory,     // memory ran out
    Output,          // an output (page output, picture, report, the --resume log) could not be written
    Results,         // the results could not be written to standard output
    Cancelled,       // the user asked to stop (Ctrl-C, SIGTERM)
    NothingToWrite,  // an output would hold no page; it is not written (an existing file stays as it was)
    HasContent,      // --status: some page has content (the verdict, not a fault)
    Incomplete,      // --join: a page or file of the list has no record yet (its shard has not finished)
    Shortage,        // the system is short of processes, descriptors or shared memory for now (a retry may pass)
};
// The last kind, for a kind read back from elsewhere (a worker's message):
// a kind added after it moves it.
constexpr Failure kLastFailure = Failure::Shortage;
// The set of kinds an outcome carries, one bit per kind (bit 1 << kind).
using FailureKinds = std::uint32_t;
static_assert(static_cast<int>(kLastFailure) < 32, "every kind has its bit in FailureKinds");
constexpr FailureKinds KindBit(Failure kind) { return FailureKinds{1} << static_cast<int>(kind); }

class [[nodiscard]] Status {
public:
    // Ok.
    Status() noexcept = default;
    // A failure of kind; message in the user's words (may be "" when it was
    // told already).
    Status(Failure kind, std::string message)
        : failure_(std::make_unique<Failed>(Failed{kind, std::move(message), KindBit(kind)})) {}

    Status(const Status& other) : failure_(other.failure_ ? std::make_unique<Failed>(*other.failure_) : nullptr) {}
    Status& operator=(const Status& other) {
        if (this != &other) failure_ = other.failure_ ? std::make_unique<Failed>(*other.failure_) : nullptr;
        return *this;
    }
    Status(Status&&) noexcept = default;
    Status& operator=(Status&&) noexcept = default;
    ~Status() = default;

    bool ok() const noexcept { return failure_ == nullptr; }
    // The kind of a failure; only asked of one that is not ok.
    Failure kind() const noexcept {
        assert(failure_ != nullptr);
        return failure_ != nullptr ? failure_->kind : Failure::Usage;
    }
    // Whether this is a failure of kind (false when ok).
    bool Is(Failure kind) const noexcept { return failure_ != nullptr && failure_->kind == kind; }
    // Whether kind is among the failures this outcome carries (its own, or
    // one added by With); false when ok.
    bool AlsoIs(Failure kind) const noexcept { return (Kinds() & KindBit(kind)) != 0; }
    // Every kind this outcome carries; 0 when ok.
    FailureKinds Kinds() const noexcept { return failure_ != nullptr ? failure_->kinds : 0; }

    // The outcome of two failures: an ok Status becomes other; a failure
    // keeps its kind and message and carries other's kinds too (their
    // messages are told where they happen). The exit status picks among
    // the kinds (cli's ExitStatusOf).
    Status& With(const Status& other) {
        if (other.ok()) return *this;
        if (failure_ == nullptr)
            *this = other;
        else
            failure_->kinds |= other.failure_->kinds;
        return *this;
    }
    // The failure's message; "" when ok.
    const std::string& message() const noexcept { return failure_ != nullptr ? failure_->message : Empty(); }

    // The same failure with context put before its message, as given
    // ("scan.tif: " + message); an ok Status stays ok.
    Status Prefixed(const std::string& context) const& { return Status(*this).Prefixed(context); }
    Status Prefixed(const std::string& context) && {
        if (failure_ != nullptr) failure_->message.insert(0, context);
        return std::move(*this);
    }

private:
    struct Failed {
        Failure kind;
        std::string message;
        FailureKinds kinds;  // kind's bit, and those With added
    };
    static const std::string& Empty() noexcept {
        static const std::string kEmpty;
        return kEmpty;
    }

    std::unique_ptr<Failed> failure_;  // null when ok
};

// A value of T, or the failure of why there is none. T may be move-only
// (std::unique_ptr...).
template <typename T>
class [[nodiscard]] Result {
public:
    // Holds value.
    template <typename U = T, typename = std::enable_if_t<std::is_constructible<T, U&&>::value &&
                                                          !std::is_same<std::decay_t<U>, Status>::value &&
                                                          !std::is_same<std::decay_t<U>, Result>::value>>
    Result(U&& value) : value_(std::forward<U>(value)) {}  // NOLINT: implicit, as a return value
    // Holds failure, which must not be ok.
    Result(Status failure) : status_(std::move(failure)) { assert(!status_.ok()); }  // NOLINT: implicit

    bool ok() const noexcept { return status_.ok(); }
    // The value; only asked of a Result that is ok.
    T& value() & {
        assert(ok());
        return *value_;
    }
    const T& value() const& {
        assert(ok());
        return *value_;
    }
    T&& value() && {
        assert(ok());
        return std::move(*value_);
    }
    // Ok when it holds a value, else the failure.
    const Status& status() const& noexcept { return status_; }
    Status status() && noexcept { return std::move(status_); }

private:
    std::optional<T> value_;
    Status status_;
};

}  // namespace blankpage::page
