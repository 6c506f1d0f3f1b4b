// PageSource: a list of decode tasks that grows at its end, taken in order
// by the decode threads, each result parked in its slot until the consumer
// reaches it.
#include "host/batch/page_source.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <chrono>

namespace blankpage::batch {

namespace {

constexpr unsigned kMostDecodeThreads = 4;
constexpr const char* kDecodeOutOfMemory = "out of memory while decoding the page";
constexpr std::size_t kPagesAheadPerThread = 2;

std::vector<page::PageId> PagesOf(const PageTasks& tasks) {
    std::vector<page::PageId> pages;
    pages.reserve(tasks.Size());
    for (std::size_t i = 0; i < tasks.Size(); ++i) pages.push_back(tasks.IdOf(i));
    return pages;
}

// The tasks of inputs; none when there are more than a run can list.
PageTasks TasksOf(const std::vector<std::string>& inputs, const page::DecodeLimits& limits) {
    page::Result<PageTasks> listed = PageTasks::List(inputs, limits);
    return listed.ok() ? std::move(listed).value() : PageTasks();
}

}  // namespace

unsigned DecodeThreadsFor(unsigned cores, std::uint64_t pages, unsigned processes) {
    if (pages <= 1) return 0;
    processes = std::max(processes, 1u);
    if (cores <= processes) return 1;
    // Each process's engine thread has a core; the rest are shared out.
    return std::max(1u, std::min(kMostDecodeThreads, (cores - processes) / processes));
}

PageSource::PageSource(const page::DecodeLimits& limits, unsigned decodeThreads, std::uint64_t maxMemoryBytes,
                       page::SharedBudget* shared)
    : budget_(maxMemoryBytes, shared), limits_(limits), window_(kPagesAheadPerThread * std::max(decodeThreads, 1u)) {
    limits_.memory = nullptr;  // each decode thread has its own turn in budget_
    callerTurn_.budget = &budget_;
    Start(decodeThreads);
}

PageSource::PageSource(const PageTasks& tasks, const page::DecodeLimits& limits, unsigned decodeThreads,
                       std::uint64_t maxMemoryBytes)
    : PageSource(limits, decodeThreads, maxMemoryBytes) {
    Add(PagesOf(tasks));
    Finish();
}

PageSource::PageSource(const std::vector<std::string>& inputs, const page::DecodeLimits& limits, unsigned decodeThreads,
                       std::uint64_t maxMemoryBytes)
    : PageSource(TasksOf(inputs, limits), limits, decodeThreads, maxMemoryBytes) {}

void PageSource::Start(unsigned decodeThreads) {
    // A thread that cannot be started (no memory for its stack, a limit of
    // threads) is one fewer decoding: the pages are decoded by those that
    // did start, or by the caller's thread in Next when none did.
    try {
        threads_.reserve(decodeThreads);
        for (unsigned i = 0; i < decodeThreads; ++i) threads_.emplace_back(&PageSource::Work, this);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

PageSource::~PageSource() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    budget_.Stop();
    taskFree_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void PageSource::Add(std::vector<page::PageId> pages) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (page::PageId& page : pages) {
            Slot slot;
            slot.task = std::move(page);
            slots_.push_back(std::move(slot));
            ++added_;
        }
    }
    taskFree_.notify_all();
    slotReady_.notify_all();
}

void PageSource::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    taskFree_.notify_all();
    slotReady_.notify_all();
}

std::uint64_t PageSource::TotalPages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return added_;
}

std::size_t PageSource::Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(added_ - cursor_);
}

PageSource::Item PageSource::Decode(const page::PageId& task, const page::DecodeLimits& limits,
                                    std::unique_ptr<decode::ScanFile>* open,
                                    std::shared_ptr<const page::FileFacts>* openFile) const {
    const page::FileFacts& facts = *task.file;
    Item item;
    item.id = task;
    if (task.number == 0) return item;  // the file's error is its one item
    const std::uint32_t index = task.number - 1;
    const auto start = std::chrono::steady_clock::now();
    if (openFile->get() != &facts) {
        open->reset();
        decode::OpenResult opened = decode::OpenScanFile(facts.ReadPath(), limits, facts.index, facts.path);
        *open = std::move(opened.file);
        *openFile = task.file;  // held while open: its address names no other file meanwhile
        if (*open == nullptr) {
            item.page.status = std::move(opened.status);
            item.page.fileUnusable = true;
            return item;
        }
    }
    if (*open == nullptr || index >= (*open)->PageCount()) {
        item.page.status = page::Status(page::Failure::Input, "the file changed while it was read");
        item.page.fileUnusable = true;
        return item;
    }
    item.page = (*open)->ReadPage(index);
    item.decodeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return item;
}

PageSource::Item PageSource::DecodeTurn(const page::PageId& task, std::uint64_t turn, page::BudgetTurn* budgetTurn,
                                        page::PageDeadline* deadline, std::unique_ptr<decode::ScanFile>* open,
                                        std::shared_ptr<const page::FileFacts>* openFile) {
    // Nothing may leave a thread: a page without memory is a page error,
    // told here when there is memory to tell it, else by the taker (Next).
    Item item;
    try {
        page::DecodeLimits limits = limits_;
        limits.memory = budgetTurn;
        budgetTurn->turn = turn;
        // The page's time starts with its decoding (and the open of its file).
        *deadline = page::PageDeadline(limits_.pageSeconds);
        limits.deadline = deadline;
        item = Decode(task, limits, open, openFile);
        if (deadline->Limited()) {
            // A page decoded past its time is over it, however long the reader took to notice.
            if (item.page.record != nullptr && deadline->Passed()) {
                item.page.record.reset();
                item.page.reservation.Release();
                item.page.originalJpeg.reset();
                item.page.status = deadline->Exceeded("decoded");
            }
            item.secondsLeft = deadline->SecondsLeft();
        }
    } catch (...) {
        item = Item{};  // what the page held is given back first
        item.id = task;
        try {
            item.page.status = page::Status(page::Failure::OutOfMemory, kDecodeOutOfMemory);
        } catch (const std::bad_alloc&) {
            item.outOfMemoryUntold = true;
        }
    }
    budget_.EndTurn(turn);  // whether the page reserved memory or not; allocates nothing
    return item;
}

void PageSource::Work() {
    // This thread's turn in the budget, which the files it opens read
    // through their limits.
    page::BudgetTurn turn{&budget_, 0};
    page::PageDeadline deadline;  // of the page it decodes, which its files read through their limits
    std::unique_ptr<decode::ScanFile> open;
    std::shared_ptr<const page::FileFacts> openFile;
    for (;;) {
        std::uint64_t taken = 0;
        page::PageId task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Stay within the window ahead of the consumer, so memory stays bounded.
            taskFree_.wait(lock, [&] {
                return stopping_ || (nextTask_ >= added_ && finished_) ||
                       (nextTask_ < added_ && nextTask_ < cursor_ + window_);
            });
            if (stopping_ || nextTask_ >= added_) return;
            taken = nextTask_++;
            task = slots_[static_cast<std::size_t>(taken - base_)].task;
        }
        Item item = DecodeTurn(task, taken, &turn, &deadline, &open, &openFile);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot& slot = slots_[static_cast<std::size_t>(taken - base_)];
            slot.item = std::move(item);
            slot.ready = true;
        }
        slotReady_.notify_all();
    }
}

bool PageSource::Next(Item* item) {
    // The batch is done with the last page: its memory may go to the next.
    *item = Item{};
    for (;;) {
        page::PageId task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (threads_.empty()) {
                slotReady_.wait(lock, [&] { return cursor_ < added_ || finished_; });
                if (cursor_ >= added_) return false;
                task = slots_.front().task;
                const std::uint64_t turn = cursor_;
                nextTask_ = cursor_ + 1;
                lock.unlock();
                // The file's later pages beyond a cut are not even decoded.
                if (task.file != unusableFile_)
                    *item = DecodeTurn(task, turn, &callerTurn_, &callerDeadline_, &callerOpen_, &callerOpenFile_);
                else
                    budget_.EndTurn(turn);
                lock.lock();
            } else {
                slotReady_.wait(lock, [&] {
                    return (cursor_ < added_ && slots_.front().ready) || (cursor_ >= added_ && finished_);
                });
                if (cursor_ >= added_) return false;
                task = slots_.front().task;
                *item = std::move(slots_.front().item);
            }
            slots_.pop_front();
            ++base_;
            ++cursor_;
        }
        taskFree_.notify_all();
        if (task.file == unusableFile_) {  // beyond a page that cut the file off
            *item = Item{};
            continue;
        }
        if (item->outOfMemoryUntold) {  // told here, where a bad_alloc reaches main's guard
            item->page.status = page::Status(page::Failure::OutOfMemory, kDecodeOutOfMemory);
            item->outOfMemoryUntold = false;
        }
        if (item->page.fileUnusable && !keepAfterCuts_) unusableFile_ = task.file;
        return true;
    }
}

}  // namespace blankpage::batch
