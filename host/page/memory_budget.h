// The memory that all page decoders may hold at once (--max-memory). The
// decode workers draw from one budget: a page reserves what its record and
// its decoding scratch take before anything is allocated, and gives it back
// when the batch is done with the page. A page larger than the whole budget
// is refused at once; a page that only has to wait for other pages waits.
//
//   MemoryBudget             the shared limit: Reserve, EndTurn, Stop
//   MemoryReservation        the bytes one page holds; given back when destroyed
//   BudgetTurn               a decoder's budget and the page (turn) it decodes now
//   MemoryText               a byte count for messages ("1.5 GiB")
//   SharedBudgetBlock / SharedBudget   the part of the limit that worker processes share
//   AddBytes, MultiplyBytes  byte counts that saturate instead of wrapping
//
// Pages are served in turn order (their order in the run), so a page never
// waits for memory that only pages after it hold: the page the batch waits
// for can always go ahead once the pages before it have been given back.
//
// Worker processes (--jobs) each have a MemoryBudget for their own decode
// thread, over one SharedBudgetBlock in memory shared by the whole run: a
// reservation takes its bytes from the block as well, so all processes
// together hold at most the limit. Across processes there is no turn order
// (each worker judges and frees its own pages without waiting for the
// others), only the limit; a worker that dies leaves its bytes in its slot,
// which the run takes back (SharedBudget::Reclaim).
#pragma once

#include "host/page/status.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace blankpage::page {

class MemoryBudget;

// Bytes taken from a MemoryBudget; an empty reservation holds nothing.
// Movable; destroying or overwriting it gives the bytes back.
class MemoryReservation {
public:
    MemoryReservation() = default;
    ~MemoryReservation() { Release(); }
    MemoryReservation(MemoryReservation&& other) noexcept;
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

    std::uint64_t Bytes() const { return bytes_; }
    // Gives back all but bytes (when it holds more), e.g. the scratch of a
    // decoded page, whose record stays.
    void ShrinkTo(std::uint64_t bytes);
    // Gives everything back.
    void Release();

private:
    friend class MemoryBudget;
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
};

// The bytes every process of a run holds, in memory the processes share:
// lock-free atomics only (no lock a dying process could leave held). One
// slot per worker process counts what that worker holds.
struct SharedBudgetBlock {
    static constexpr std::uint32_t kSlots = 1024;
    std::atomic<std::uint64_t> heldBytes;
    std::atomic<std::uint64_t> slotBytes[kSlots];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the shared budget needs lock-free 64-bit atomics");

// One worker's view of a SharedBudgetBlock: its slot and the run's limit.
class SharedBudget {
public:
    // block: shared, zero-filled at first (not owned); slot below kSlots.
    SharedBudget(SharedBudgetBlock* block, std::uint64_t limitBytes, std::uint32_t slot)
        : block_(block), limitBytes_(limitBytes), slot_(slot) {}
    // Takes bytes when they fit beside what all processes hold; false otherwise.
    bool TryTake(std::uint64_t bytes);
    void GiveBack(std::uint64_t bytes);
    // The run's side, once the worker of slot is gone: what it held goes back.
    static void Reclaim(SharedBudgetBlock* block, std::uint32_t slot);
    static void Clear(SharedBudgetBlock* block);

private:
    SharedBudgetBlock* block_;
    std::uint64_t limitBytes_;
    std::uint32_t slot_;
};

class MemoryBudget {
public:
    // limitBytes: what all reservations together may hold, at least 1.
    // shared: the run's shared budget when this process is one of several
    // worker processes (not owned; it must outlive the budget), else null.
    explicit MemoryBudget(std::uint64_t limitBytes, SharedBudget* shared = nullptr);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::uint64_t LimitBytes() const { return limitBytes_; }
    // What the reservations hold now.
    std::uint64_t HeldBytes() const;

    // Takes bytes for the page of turn (0, 1, 2, ... in the order the pages
    // are given out; one reservation per turn) into *reservation, replacing
    // what it held. Waits until every earlier turn has reserved or ended and
    // the bytes fit beside what others hold. An Input failure at once when
    // bytes exceed the whole limit (the page cannot be read under it; the
    // message names --max-memory), Cancelled when Stop was called.
    Status Reserve(std::uint64_t turn, std::uint64_t bytes, MemoryReservation* reservation);
    // Ends turn without (further) memory, so later turns need not wait for
    // it. Every turn must end, reserved or not; ending one twice is harmless.
    void EndTurn(std::uint64_t turn);
    // Makes every waiting and later Reserve fail.
    void Stop();

private:
    friend class MemoryReservation;
    void GiveBack(std::uint64_t bytes);
    void EndTurnLocked(std::uint64_t turn);

    const std::uint64_t limitBytes_;
    SharedBudget* shared_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t heldBytes_ = 0;
    std::uint64_t nextTurn_ = 0;  // the first turn that has neither reserved nor ended
    // Turns past nextTurn_ that are done, in order; its room is made at the
    // start, so ending a turn allocates nothing (it is done when memory is
    // short, on threads that must not throw).
    static constexpr std::size_t kTurnsEndedAheadRoom = 1024;  // far more than the decoding window
    std::vector<std::uint64_t> endedAhead_;
    bool stopped_ = false;
};

// Where a decoder takes its memory from: a budget shared with the other
// decoders and the turn of the page it decodes now. The decode worker owns
// it and sets turn before each page.
struct BudgetTurn {
    MemoryBudget* budget = nullptr;
    std::uint64_t turn = 0;
};

// bytes in the largest binary unit that keeps a digit before the point:
// "512 bytes", "3.0 KiB", "1.5 GiB".
std::string MemoryText(std::uint64_t bytes);

// Saturating byte arithmetic: a result beyond 2^64 - 1 is 2^64 - 1, which
// no budget or allocation accepts.
inline std::uint64_t AddBytes(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
inline std::uint64_t MultiplyBytes(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                       : a * b;
}

}  // namespace blankpage::page
