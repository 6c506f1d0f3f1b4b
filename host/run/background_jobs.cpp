// BackgroundJobs: a small pool over one queue.
#include "host/run/background_jobs.h"

#include <algorithm>

// Hands queued jobs to worker threads, oldest first. One mutex guards the queue, the running count
// and the stop flag, and one condition variable serves idle workers, callers held back by a full
// queue, and Wait. With 3 threads, 6 jobs may queue besides those running.
BackgroundJobs::BackgroundJobs(unsigned threads) : limit_(2 * std::max(threads, 1u)) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { Work(); });
}

BackgroundJobs::~BackgroundJobs() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();  // not started: not wanted any more (a cancelled run)
    }
    changed_.notify_all();
    // Joined with the mutex released, since a worker must take it again to leave Work.
    for (std::thread& thread : threads_) thread.join();
}

void BackgroundJobs::Run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < limit_; });
    queue_.push_back(std::move(job));
    lock.unlock();
    // Wakes all: a single wake could reach a thread in Wait instead of an idle worker.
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
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        // Counted under the same lock as the pop, so Wait cannot miss a job between queue and run.
        ++running_;
        lock.unlock();
        changed_.notify_all();  // room in the queue
        job();
        lock.lock();
        --running_;
        changed_.notify_all();
    }
}
