// Jobs run on worker threads while the engine's thread goes on: the
// pictures of --explain DIR and --report are drawn and written there, so
// that a report costs the judging little time.
//
//   BackgroundJobs::Run    queue a job (waits while the queue is full)
//   BackgroundJobs::Wait   until every queued job has run
//
// The queue holds at most twice as many jobs as there are threads, so the
// memory the waiting jobs hold stays bounded. A job must not throw.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BackgroundJobs {
public:
    // threads: at least 1 is started.
    explicit BackgroundJobs(unsigned threads);
    // Drops the jobs not started, waits for those running, stops the threads.
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    void Run(std::function<void()> job);
    void Wait();

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::size_t running_ = 0;
    std::size_t limit_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
