// BackgroundJobs: a small pool over one queue.
#include "host/batch/background_jobs.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace blankpage::batch {

BackgroundJobs::BackgroundJobs(unsigned threads) : limit_(2 * std::max(threads, 1u)) {
    // A thread that cannot be started (no memory for its stack, a limit of
    // threads) is one fewer; with none, Run runs each job itself.
    try {
        threads_.reserve(std::max(threads, 1u));
        for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

BackgroundJobs::~BackgroundJobs() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();  // not started: not wanted any more (a cancelled run)
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void BackgroundJobs::Run(std::function<void()> job, std::uint64_t bytes) {
    if (threads_.empty()) {
        job();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock,
                  [&] { return queue_.size() < limit_ && (heldBytes_ == 0 || heldBytes_ + bytes <= kMostJobBytes); });
    heldBytes_ += bytes;
    queue_.push_back(Job{std::move(job), bytes});
    lock.unlock();
    changed_.notify_all();
}

void BackgroundJobs::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void BackgroundJobs::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        Job job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        changed_.notify_all();  // room in the queue
        job.run();
        lock.lock();
        --running_;
        heldBytes_ -= job.bytes;
        changed_.notify_all();
    }
}

}  // namespace blankpage::batch
