// Jobs run on worker threads while the engine's thread goes on: the
// pictures of --explain DIR and --report are drawn and written there, so
// that a report costs the judging little time.
//
//   BackgroundJobs::Run    queue a job (waits while the queue is full)
//   BackgroundJobs::Wait   until every queued job has run
//
// The queue holds at most twice as many jobs as there are threads, and the
// jobs queued and running hold at most kMostJobBytes of page pixels between
// them (one job alone may hold more), so the memory they take stays bounded
// whatever the pages' size. A job must not throw.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace blankpage::batch {

class BackgroundJobs {
public:
    static constexpr std::uint64_t kMostJobBytes = std::uint64_t{512} << 20;

    // threads: at least 1 is asked for; those the system cannot start are
    // left out, and with none at all Run runs each job on its caller's thread.
    explicit BackgroundJobs(unsigned threads);
    // Drops the jobs not started, waits for those running, stops the threads.
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // bytes: what the job holds until it has run (its page's pixels).
    void Run(std::function<void()> job, std::uint64_t bytes);
    void Wait();

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable changed_;
    struct Job {
        std::function<void()> run;
        std::uint64_t bytes;
    };
    std::deque<Job> queue_;
    std::uint64_t heldBytes_ = 0;  // of the jobs queued and running
    std::size_t running_ = 0;
    std::size_t limit_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace blankpage::batch
