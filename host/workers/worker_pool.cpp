// WorkerPool: the workers' sockets polled from this thread; tasks handed
// out in chunks within a window ahead of the books; answers parked by task
// until the books reach them.
#include "host/workers/worker_pool.h"

#include "host/judge/judged_page.h"
#include "host/page/memory_budget.h"
#include "host/system/worker_processes.h"
#include "host/workers/worker_main.h"
#include "host/workers/worker_protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace blankpage::workers {

namespace {

// Pages in one chunk at most, and chunks a worker holds at once: enough
// that a worker never waits for its next page, few enough that the pages
// answered ahead of the books stay few.
constexpr std::size_t kMostChunkPages = 4;
constexpr std::size_t kChunksPerWorker = 2;
// Pages whose pixels average this many bytes (an 8-bit A4 page at 300 dpi
// has 8.7 MB) take tens of milliseconds each: they go one page a chunk, so
// that the run's last pages are not left queued behind one worker while
// the others idle; a page's message costs little beside its judging.
constexpr std::uint64_t kPixelBytesOfOnePageChunks = std::uint64_t{4} << 20;
// How long stopped workers get to end before they are killed.
constexpr auto kStopGrace = std::chrono::seconds(5);
// How much longer than a page's time (--page-timeout) a worker with pages
// may answer nothing before it is taken for hung and ended: its page ends
// within its time, and then it has that long to send it.
constexpr auto kAnswerGrace = std::chrono::seconds(5);
constexpr int kPollMs = 50;

using Clock = std::chrono::steady_clock;

struct Worker {
    std::uint32_t slot = 0;
    int pid = -1;
    int channel = -1;
    bool ready = false;
    FrameReader frames;
    std::deque<std::uint64_t> assigned;  // tasks handed out and not answered, in order
    Clock::time_point heard{};           // its last frame, or when it was given pages while it had none
    std::set<std::size_t> filesGiven;    // the files whose facts it was given, by their place among the inputs
};

}  // namespace

class WorkerPool::Pool {
public:
    Pool(const batch::PageTasks& tasks, const batch::RunPlan& plan, const system::CancelWatch& cancel)
        : tasks_(tasks), plan_(plan), planBytes_(batch::EncodeWorkerPlan(plan)), cancel_(cancel) {}

    ~Pool() { StopAll(false); }

    page::Result<WorkerPool::Startup> Start(unsigned count);
    page::Status Run(batch::RunBooks& books, batch::Console& console);

private:
    // Starts worker's process and sends it the plan; a Setup failure when
    // it cannot be started.
    page::Status Launch(Worker* worker, bool first);
    // Reads what worker sent; false once it has ended (its tasks dealt with).
    bool Drain(Worker* worker);
    // worker ended (how: in words, "" to tell by its exit); its page is an
    // error (lostPage: its message; "" to say how it ended).
    void Ended(Worker* worker, const std::string& how, const std::string& lostPage = {});
    void HandOut(const batch::RunBooks& books);
    // Whether page is the back of the sheet whose front is front (SheetOf).
    bool IsBackOf(const page::PageId& front, const page::PageId& page) const;
    // The page of task as an error: its file's, or failure.
    judge::JudgedPage ErrorPage(std::uint64_t task, const page::Status& failure) const;
    void Deliver(batch::RunBooks& books);
    // Ends the workers with pages that answered nothing for longer than a
    // page may take and kAnswerGrace (a SIGSTOP, a hang in a library);
    // their pages go on as a crashed worker's do.
    void EndSilent();
    // Stops every worker: Finish and its socket closed (cleanly) or SIGTERM
    // (a request to stop); killed after kStopGrace.
    void StopAll(bool requestStop);
    void Reap(Worker* worker, bool kill);

    const batch::PageTasks& tasks_;
    const batch::RunPlan& plan_;
    std::string planBytes_;  // the plan as each worker is sent it
    const system::CancelWatch& cancel_;
    std::string executable_;
    system::SharedBlock block_;
    std::vector<Worker> workers_;
    std::deque<std::uint64_t> pending_;                    // tasks not handed out, in order
    std::map<std::uint64_t, judge::JudgedPage> answered_;  // answered ahead of the books
    std::uint64_t nextForBooks_ = 0;
    std::size_t chunkPages_ = 1;
    std::uint64_t window_ = 1;
};

page::Status WorkerPool::Pool::Launch(Worker* worker, bool first) {
    const page::Result<system::WorkerProcess> launched =
        system::StartWorkerProcess(executable_, WorkerArguments(worker->slot, first), block_.Descriptor());
    if (!launched.ok()) return launched.status();
    const system::WorkerProcess& started = launched.value();
#if !defined(_WIN32)
    fcntl(started.channel, F_SETFL, fcntl(started.channel, F_GETFL) | O_NONBLOCK);
#endif
    system::TrackChildProcess(started.pid);
    worker->pid = started.pid;
    worker->channel = started.channel;
    worker->ready = false;
    worker->frames = FrameReader();
    worker->filesGiven.clear();
    // The plan before anything else; a worker that cannot take it has
    // ended, which reading its socket tells.
    [[maybe_unused]] const page::Status sent = SendFrame(worker->channel, FrameType::Plan, planBytes_);
    return {};
}

page::Result<WorkerPool::Startup> WorkerPool::Pool::Start(unsigned count) {
    const auto unavailable = [](const std::string& why) { return Startup{true, why}; };
    executable_ = system::ExecutablePath();
    if (executable_.empty()) return unavailable("cannot find this program's own file to start worker processes");
    const page::Status shared = block_.Create(sizeof(page::SharedBudgetBlock));
    if (!shared.ok()) return unavailable(shared.message());
    count = std::max(1u, std::min(count, page::SharedBudgetBlock::kSlots));
    workers_.resize(count);
    // Started from this thread, which lives as long as the run: Linux sends
    // the parent-death signal when the thread that started a worker ends.
    for (std::uint32_t i = 0; i < count; ++i) {
        workers_[i].slot = i;
        const page::Status launched = Launch(&workers_[i], i == 0);
        if (!launched.ok()) return unavailable(launched.message());  // the destructor stops the others
    }
    // Each worker runs the engine script; the first failure is the run's.
    for (;;) {
        if (cancel_.Requested()) return Startup{};
        std::size_t ready = 0;
        for (Worker& worker : workers_) {
            if (worker.ready) {
                ++ready;
                continue;
            }
            FrameType type{};
            std::string bytes;
            const FrameReader::Got got = worker.frames.Read(worker.channel, &type, &bytes);
            if (got == FrameReader::Got::Frame && type == FrameType::Ready) {
                worker.ready = true;
                ++ready;
            } else if (got == FrameReader::Got::Frame && type == FrameType::Failed) {
                return page::Status(page::Failure::Setup, bytes);
            } else if (got != FrameReader::Got::More) {
                const int pid = worker.pid;
                Reap(&worker, true);
                return unavailable("a worker process (" + std::to_string(pid) + ") ended as it started");
            }
        }
        if (ready == workers_.size()) break;
#if !defined(_WIN32)
        std::vector<pollfd> polls;
        for (const Worker& worker : workers_)
            if (!worker.ready) polls.push_back(pollfd{worker.channel, POLLIN, 0});
        poll(polls.data(), polls.size(), kPollMs);
#endif
    }
    for (std::uint64_t task = 0; task < tasks_.Size(); ++task) pending_.push_back(task);
    const std::uint64_t perWorker = tasks_.Size() / (count * 4);
    const std::uint64_t pageBytes = tasks_.Size() == 0 ? 0 : tasks_.PixelBytesToJudge() / tasks_.Size();
    const std::uint64_t mostPages = pageBytes >= kPixelBytesOfOnePageChunks ? 1 : kMostChunkPages;
    chunkPages_ = static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(mostPages, perWorker)));
    window_ = std::uint64_t{count} * chunkPages_ * (kChunksPerWorker + 2);
    return Startup{};
}

judge::JudgedPage WorkerPool::Pool::ErrorPage(std::uint64_t task, const page::Status& failure) const {
    judge::JudgedPage page;
    page.id = tasks_.IdOf(task);
    const page::FileFacts& file = *page.id.file;
    page.kind = file.status.ok() ? judge::JudgedPage::Kind::PageError : judge::JudgedPage::Kind::FileError;
    page.status = file.status.ok() ? failure : file.status;
    return page;
}

bool WorkerPool::Pool::IsBackOf(const page::PageId& front, const page::PageId& page) const {
    const bool duplex = plan_.judge.duplex;
    if (!duplex && front.file != page.file) return false;
    const judge::SheetPlace frontPlace = judge::SheetOf(front, duplex), place = judge::SheetOf(page, duplex);
    return place.back && !frontPlace.back && place.sheet == frontPlace.sheet && front.number != 0 && page.number != 0;
}

void WorkerPool::Pool::HandOut(const batch::RunBooks& books) {
    const bool onePictureWanted = !books.ExplainedOne();
    const bool folder = plan_.judge.explain.kind == judge::ExplainKind::Folder;
    for (Worker& worker : workers_) {
        if (worker.channel < 0) continue;
        while (!pending_.empty() && worker.assigned.size() < chunkPages_ * kChunksPerWorker &&
               pending_.front() < nextForBooks_ + window_) {
            std::vector<WorkerTask> chunk;
            while (!pending_.empty()) {
                const std::uint64_t id = pending_.front();
                WorkerTask sent;
                sent.id = tasks_.IdOf(id);
                // --prepare's showthrough: a back stays with its front (with
                // --duplex, perhaps the page of another file).
                const bool backOfLast = !chunk.empty() && IsBackOf(chunk.back().id, sent.id);
                if (chunk.size() >= chunkPages_ && !backOfLast) break;
                if (id >= nextForBooks_ + window_ && !backOfLast) break;
                sent.withFile = worker.filesGiven.insert(sent.id.file->input).second;
                // The books' answers, as far as they are known now.
                sent.onePictureWanted = onePictureWanted;
                if (folder) sent.picture = books.PicturePath(sent.id);
                chunk.push_back(std::move(sent));
                pending_.pop_front();
            }
            if (chunk.empty()) break;
            if (worker.assigned.empty()) worker.heard = Clock::now();  // its silence counts from its first page
            for (const WorkerTask& task : chunk) worker.assigned.push_back(task.id.task);
            if (!SendFrame(worker.channel, FrameType::Tasks, EncodeWorkerTasks(chunk)).ok())
                break;  // Drain sees it end
        }
    }
}

void WorkerPool::Pool::Reap(Worker* worker, bool kill) {
    if (worker->pid < 0) return;
    if (kill) system::KillProcess(worker->pid);
    system::ReapProcess(worker->pid, true);
    system::RemoveCancelEventOf(worker->pid);
    system::ForgetChildProcess(worker->pid);
    page::SharedBudget::Reclaim(static_cast<page::SharedBudgetBlock*>(block_.Address()), worker->slot);
#if !defined(_WIN32)
    if (worker->channel >= 0) close(worker->channel);
#endif
    worker->pid = -1;
    worker->channel = -1;
}

void WorkerPool::Pool::Ended(Worker* worker, const std::string& how, const std::string& lostPage) {
    const int pid = worker->pid;
    std::string ended = how;
    if (worker->pid >= 0) {
        system::KillProcess(worker->pid);  // whatever it still does, it does no more
        const system::ProcessEnd end = system::ReapProcess(worker->pid, true);
        if (ended.empty()) ended = end.Describe();
        system::RemoveCancelEventOf(pid);
        system::ForgetChildProcess(pid);
        page::SharedBudget::Reclaim(static_cast<page::SharedBudgetBlock*>(block_.Address()), worker->slot);
#if !defined(_WIN32)
        if (worker->channel >= 0) close(worker->channel);
#endif
        worker->pid = -1;
        worker->channel = -1;
    }
    if (cancel_.Requested()) return;
    // The page it was judging is an error; the ones after it go to its successor.
    if (!worker->assigned.empty()) {
        const std::uint64_t lost = worker->assigned.front();
        worker->assigned.pop_front();
        answered_[lost] =
            ErrorPage(lost, page::Status(page::Failure::Input, !lostPage.empty()
                                                                   ? lostPage
                                                                   : "the worker process judging the page ended (" +
                                                                         ended + ", process " + std::to_string(pid) +
                                                                         "); the page was not judged"));
        for (auto task = worker->assigned.rbegin(); task != worker->assigned.rend(); ++task) pending_.push_front(*task);
        worker->assigned.clear();
    }
    if (nextForBooks_ >= tasks_.Size()) return;
    const page::Status launched = Launch(worker, false);
    if (!launched.ok()) {
        // No successor: its share goes to the others; with none left, every page left is an error.
        bool others = false;
        for (const Worker& other : workers_) others = others || other.channel >= 0;
        if (!others) {
            const page::Status unjudged(page::Failure::Input, launched.message());
            for (const std::uint64_t task : pending_) answered_[task] = ErrorPage(task, unjudged);
            pending_.clear();
        }
    }
}

bool WorkerPool::Pool::Drain(Worker* worker) {
    for (;;) {
        FrameType type{};
        std::string bytes;
        const FrameReader::Got got = worker->frames.Read(worker->channel, &type, &bytes);
        if (got == FrameReader::Got::More) return true;
        if (got == FrameReader::Got::Frame) worker->heard = Clock::now();
        if (got == FrameReader::Got::Frame && type == FrameType::Ready) {
            worker->ready = true;
            continue;
        }
        if (got == FrameReader::Got::Frame && type == FrameType::Page) {
            judge::JudgedPage page;
            if (judge::DecodeJudgedPage(bytes, &page).ok() && !worker->assigned.empty() &&
                page.id.task == worker->assigned.front() && page.id.number == tasks_.IdOf(page.id.task).number) {
                worker->assigned.pop_front();
                const std::uint64_t task = page.id.task;
                page.id = tasks_.IdOf(task);  // the run's own identity of its page
                answered_[task] = std::move(page);
                continue;
            }
            Ended(worker, "it sent a page it was not given");
            return false;
        }
        if (got == FrameReader::Got::Frame && type == FrameType::Failed) {
            Ended(worker, bytes);
            return false;
        }
        Ended(worker, {});
        return false;
    }
}

void WorkerPool::Pool::EndSilent() {
    const double pageSeconds = plan_.decode.limits.pageSeconds;
    if (!(pageSeconds > 0)) return;
    const auto most = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pageSeconds)) +
                      kAnswerGrace;
    const Clock::time_point now = Clock::now();
    for (Worker& worker : workers_) {
        if (worker.channel < 0 || worker.assigned.empty() || now - worker.heard <= most) continue;
        char silent[32];
        std::snprintf(silent, sizeof silent, "%.0f", std::chrono::duration<double>(now - worker.heard).count());
        const std::string how = std::string("it answered nothing for ") + silent + " seconds";
        Ended(&worker, how,
              "the worker process judging the page (process " + std::to_string(worker.pid) + ") answered nothing for " +
                  silent + " seconds, longer than a page may take (" + page::SecondsText(pageSeconds) +
                  ", --page-timeout) and " + page::SecondsText(std::chrono::duration<double>(kAnswerGrace).count()) +
                  " more, and was ended; the page was not judged");
    }
}

void WorkerPool::Pool::Deliver(batch::RunBooks& books) {
    for (auto next = answered_.find(nextForBooks_); next != answered_.end(); next = answered_.find(nextForBooks_)) {
        books.Take(std::move(next->second));
        answered_.erase(next);
        ++nextForBooks_;
    }
}

page::Status WorkerPool::Pool::Run(batch::RunBooks& books, batch::Console& console) {
    console.SetTotal(tasks_.Size());
    while (nextForBooks_ < tasks_.Size() && !cancel_.Requested() && !books.ResultsFailed()) {
        HandOut(books);
#if !defined(_WIN32)
        std::vector<pollfd> polls;
        std::vector<Worker*> polled;
        for (Worker& worker : workers_)
            if (worker.channel >= 0) {
                polls.push_back(pollfd{worker.channel, POLLIN, 0});
                polled.push_back(&worker);
            }
        const int ready = poll(polls.data(), polls.size(), kPollMs);
        for (std::size_t i = 0; ready > 0 && i < polls.size(); ++i)
            if (polls[i].revents != 0) Drain(polled[i]);
#endif
        EndSilent();
        Deliver(books);
    }
    // Workers with pages left (a request to stop, results that cannot be
    // written) are asked to stop; the others are told that no more will come.
    StopAll(nextForBooks_ < tasks_.Size());
    return books.Finish();
}

void WorkerPool::Pool::StopAll(bool requestStop) {
    for (Worker& worker : workers_) {
        if (worker.pid < 0) continue;
        if (requestStop) {
            system::StopProcess(worker.pid);
#if !defined(_WIN32)
            // A worker waiting for its next task learns that none comes.
            if (worker.channel >= 0) shutdown(worker.channel, SHUT_WR);
#endif
            continue;
        }
        // A worker whose socket is gone ends anyway; it is reaped below as the others are.
        [[maybe_unused]] const page::Status told = SendFrame(worker.channel, FrameType::Finish, {});
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    for (Worker& worker : workers_) {
        while (worker.pid >= 0 && std::chrono::steady_clock::now() < deadline) {
            if (system::ReapProcess(worker.pid, false).ended) {
                // Reaped: what is left is the bookkeeping.
                system::RemoveCancelEventOf(worker.pid);
                system::ForgetChildProcess(worker.pid);
#if !defined(_WIN32)
                if (worker.channel >= 0) close(worker.channel);
#endif
                worker.pid = -1;
                worker.channel = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Reap(&worker, true);
    }
}

WorkerPool::WorkerPool(const batch::PageTasks& tasks, const batch::RunPlan& plan, const system::CancelWatch& cancel)
    : pool_(std::make_unique<Pool>(tasks, plan, cancel)) {}

WorkerPool::~WorkerPool() = default;

page::Result<WorkerPool::Startup> WorkerPool::Start(unsigned workers) { return pool_->Start(workers); }

page::Status WorkerPool::Run(batch::RunBooks& books, batch::Console& console) { return pool_->Run(books, console); }

}  // namespace blankpage::workers
