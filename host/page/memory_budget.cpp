// MemoryBudget and MemoryReservation: a counter under a mutex, with turns so
// that reservations are granted in page order.
#include "host/page/memory_budget.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <thread>
#include <utility>

namespace blankpage::page {

// Grants byte reservations against a limit, counted in this process under a mutex and, where a
// shared block is given, in atomics that several processes update. Reserve waits for its turn and
// for local room, then polls the shared counter, and only then records the bytes and ends the
// turn. A MemoryReservation carries the bytes until GiveBack lowers both counts and wakes the
// waiters. A turn that takes no memory must still be ended, or later turns stay blocked behind it.
bool SharedBudget::TryTake(std::uint64_t bytes) {
    std::uint64_t held = block_->heldBytes.load();
    do {
        // Comparing with the room left keeps held + bytes from wrapping, and the first test keeps
        // the subtraction from doing so. With limit 100 and held 70, a request for 40 fails
        // against 30. A failed exchange reloads held, so the test runs again on the new total.
        if (held > limitBytes_ || bytes > limitBytes_ - held) return false;
    } while (!block_->heldBytes.compare_exchange_weak(held, held + bytes));
    // The total first: a worker that dies between the two steps leaves the
    // run a little short of memory, never over its limit.
    block_->slotBytes[slot_].fetch_add(bytes);
    return true;
}

void SharedBudget::GiveBack(std::uint64_t bytes) {
    // The slot goes down first, so a death between the steps leaves the total too high rather than
    // too low.
    block_->slotBytes[slot_].fetch_sub(bytes);
    block_->heldBytes.fetch_sub(bytes);
}

void SharedBudget::Reclaim(SharedBudgetBlock* block, std::uint32_t slot) {
    // Emptying the slot in one step makes a second call take back nothing.
    const std::uint64_t left = block->slotBytes[slot].exchange(0);
    std::uint64_t held = block->heldBytes.load();
    while (!block->heldBytes.compare_exchange_weak(held, held >= left ? held - left : 0)) {
    }
}

void SharedBudget::Clear(SharedBudgetBlock* block) {
    block->heldBytes.store(0);
    for (std::atomic<std::uint64_t>& slot : block->slotBytes) slot.store(0);
}

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
    if (this != &other) {
        // The old bytes must go back while budget_ still names the budget they came from.
        Release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void MemoryReservation::ShrinkTo(std::uint64_t bytes) {
    if (budget_ == nullptr || bytes >= bytes_) return;
    budget_->GiveBack(bytes_ - bytes);
    bytes_ = bytes;
}

void MemoryReservation::Release() {
    if (budget_ != nullptr && bytes_ != 0) budget_->GiveBack(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

MemoryBudget::MemoryBudget(std::uint64_t limitBytes, SharedBudget* shared)
    : limitBytes_(limitBytes == 0 ? 1 : limitBytes), shared_(shared) {
    endedAhead_.reserve(kTurnsEndedAheadRoom);
}

std::uint64_t MemoryBudget::HeldBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldBytes_;
}

Status MemoryBudget::Reserve(std::uint64_t turn, std::uint64_t bytes, MemoryReservation* reservation) {
    // Done before locking, because GiveBack takes the same non-recursive mutex when the old bytes
    // are from this budget.
    reservation->Release();
    if (bytes > limitBytes_) {
        Status refused(Failure::Input, "the page needs " + MemoryText(bytes) +
                                           " of memory to be decoded, more than --max-memory allows (" +
                                           MemoryText(limitBytes_) + ")");
        std::lock_guard<std::mutex> lock(mutex_);
        // A refused page still ends its turn, otherwise the later ones would wait behind it.
        EndTurnLocked(turn);
        changed_.notify_all();
        return refused;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A turn already passed (a second reservation) only waits for memory.
    changed_.wait(lock, [&] { return stopped_ || (turn <= nextTurn_ && heldBytes_ + bytes <= limitBytes_); });
    // The other processes' pages: wait until the bytes fit beside them too.
    // They free their pages without waiting for this one, so the wait ends;
    // this turn has not ended meanwhile, so later turns of this process
    // still wait behind it.
    constexpr auto kSharedPoll = std::chrono::milliseconds(1);
    while (shared_ != nullptr && !stopped_ && !shared_->TryTake(bytes)) {
        // Sleeping unlocked lets GiveBack and Stop get in; stopped_ is then read again under the
        // lock.
        lock.unlock();
        std::this_thread::sleep_for(kSharedPoll);
        lock.lock();
    }
    // No shared bytes are held here: stopped_ is tested before each TryTake, under the same lock.
    if (stopped_) return Status(Failure::Cancelled, "the run is stopping");
    heldBytes_ += bytes;
    reservation->budget_ = this;
    reservation->bytes_ = bytes;
    EndTurnLocked(turn);
    lock.unlock();
    changed_.notify_all();
    return {};
}

void MemoryBudget::EndTurn(std::uint64_t turn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EndTurnLocked(turn);
    }
    changed_.notify_all();
}

void MemoryBudget::EndTurnLocked(std::uint64_t turn) {
    if (turn < nextTurn_) return;
    if (turn > nextTurn_) {
        const auto at = std::lower_bound(endedAhead_.begin(), endedAhead_.end(), turn);
        if (at == endedAhead_.end() || *at != turn) endedAhead_.insert(at, turn);
        return;
    }
    // With nextTurn_ 3 and endedAhead_ {4, 5, 8}, ending turn 3 moves nextTurn_ to 6 and leaves
    // {8}.
    ++nextTurn_;
    std::size_t passed = 0;
    while (passed < endedAhead_.size() && endedAhead_[passed] == nextTurn_) {
        ++passed;
        ++nextTurn_;
    }
    endedAhead_.erase(endedAhead_.begin(), endedAhead_.begin() + static_cast<std::ptrdiff_t>(passed));
}

void MemoryBudget::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a waiter between its test and its sleep cannot miss the
        // notification.
        stopped_ = true;
    }
    changed_.notify_all();
}

void MemoryBudget::GiveBack(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t given = bytes <= heldBytes_ ? bytes : heldBytes_;
        heldBytes_ -= given;
        if (shared_ != nullptr) shared_->GiveBack(given);
    }
    changed_.notify_all();
}

std::string MemoryText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1610612736 bytes pass through 1572864 KiB and 1536 MiB to "1.5 GiB"; the bound on unit stops
    // at the last name.
    while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace blankpage::page
