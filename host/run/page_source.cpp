// PageSource: a fixed list of decode tasks, taken in order by the workers,
// each result parked in its slot until the consumer reaches it.
#include "host/run/page_source.h"

#include <chrono>

namespace {

constexpr unsigned kMostWorkers = 4;
constexpr std::size_t kPagesAheadPerWorker = 2;

}  // namespace

unsigned PageSource::DefaultWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores <= 1) return 1;
    return std::min(kMostWorkers, cores - 1);
}

PageSource::PageSource(const std::vector<std::string>& inputs, const DecodeLimits& limits, unsigned workers,
                       std::uint64_t maxMemoryBytes, const PageFilter& skip)
    : budget_(maxMemoryBytes), limits_(limits), window_(kPagesAheadPerWorker * std::max(workers, 1u)) {
    limits_.memory = nullptr;  // each worker has its own turn in budget_
    for (const std::string& path : inputs) {
        FileFacts facts;
        facts.path = path;
        OpenResult opened = OpenScanFile(path, limits_);
        facts.kind = opened.kind;
        if (opened.file == nullptr) {
            facts.error = opened.error;
            facts.pages = 1;  // one item: the file's error
        } else {
            facts.pages = opened.file->PageCount();
            facts.index = opened.file->Index();
            facts.notice = opened.file->FileNotice();
        }
        for (std::uint32_t index = 0; index < facts.pages; ++index)
            if (!skip || !facts.error.empty() || !skip(path, index + 1)) tasks_.push_back(Task{files_.size(), index});
        files_.push_back(std::move(facts));
    }
    slots_.resize(tasks_.size());
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) workers_.emplace_back(&PageSource::Work, this);
}

PageSource::~PageSource() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    budget_.Stop();
    taskFree_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

PageSource::Item PageSource::Decode(std::size_t taken, const DecodeLimits& limits, std::unique_ptr<ScanFile>* open,
                                    std::size_t* openFile) const {
    const Task& task = tasks_[taken];
    const FileFacts& facts = files_[task.file];
    Item item;
    item.file = facts.path;
    item.input = task.file;
    item.pages = facts.pages;
    item.kind = facts.kind;
    if (task.index == 0) item.fileNotice = facts.notice;
    if (!facts.error.empty()) {
        item.fileError = facts.error;
        return item;
    }
    item.number = task.index + 1;
    const auto start = std::chrono::steady_clock::now();
    if (*openFile != task.file) {
        open->reset();
        OpenResult opened = OpenScanFile(facts.path, limits, facts.index);
        *open = std::move(opened.file);
        *openFile = task.file;
        if (*open == nullptr) {
            item.page.error = opened.error;
            item.page.fileUnusable = true;
            return item;
        }
    }
    if (*open == nullptr || task.index >= (*open)->PageCount()) {
        item.page.error = "the file changed while it was read";
        item.page.fileUnusable = true;
        return item;
    }
    item.page = (*open)->ReadPage(task.index);
    item.decodeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return item;
}

void PageSource::Work() {
    // This worker's turn in the budget, which the files it opens read
    // through their limits.
    BudgetTurn turn{&budget_, 0};
    DecodeLimits limits = limits_;
    limits.memory = &turn;
    std::unique_ptr<ScanFile> open;
    std::size_t openFile = static_cast<std::size_t>(-1);
    for (;;) {
        std::size_t taken = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Stay within the window ahead of the consumer, so memory stays bounded.
            taskFree_.wait(lock, [&] { return stopping_ || nextTask_ >= tasks_.size() || nextTask_ < cursor_ + window_; });
            if (stopping_ || nextTask_ >= tasks_.size()) return;
            taken = nextTask_++;
        }
        Item item;
        turn.turn = taken;
        try {
            item = Decode(taken, limits, &open, &openFile);
        } catch (...) {  // nothing may leave a thread; a page without memory is a page error
            item = Item{};
            item.file = files_[tasks_[taken].file].path;
            item.input = tasks_[taken].file;
            item.number = tasks_[taken].index + 1;
            item.pages = files_[tasks_[taken].file].pages;
            item.kind = files_[tasks_[taken].file].kind;
            if (tasks_[taken].index == 0) item.fileNotice = files_[tasks_[taken].file].notice;
            item.page.error = "out of memory while decoding the page";
        }
        budget_.EndTurn(taken);  // whether the page reserved memory or not
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[taken].item = std::move(item);
            slots_[taken].ready = true;
        }
        slotReady_.notify_all();
    }
}

bool PageSource::Next(Item* item) {
    // The batch is done with the last page: its memory may go to the next.
    *item = Item{};
    for (;;) {
        if (cursor_ >= tasks_.size()) return false;
        const Task& task = tasks_[cursor_];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            slotReady_.wait(lock, [&] { return slots_[cursor_].ready; });
            *item = std::move(slots_[cursor_].item);
            slots_[cursor_].item = Item{};
            ++cursor_;
        }
        taskFree_.notify_all();
        if (task.file == unusableFile_) continue;  // beyond a page that cut the file off
        if (item->page.fileUnusable) unusableFile_ = task.file;
        return true;
    }
}
