// PageTasks: one open of each input, one task per page.
#include "host/batch/page_tasks.h"

#include "host/codec/nettle_adapter.h"
#include "host/page/memory_budget.h"
#include "host/system/host_system.h"

#include <atomic>
#include <future>
#include <limits>
#include <new>
#include <thread>
#include <utility>

namespace blankpage::batch {

// The SHA-256 of each file, one after another in input order, on a thread
// of its own: the run judges meanwhile, and what needs a file's hash (its
// JSON records, the report's decisions, --decisions, --resume) waits for
// it. Ended early (the run is over), it gives "" for the files left.
class PageTasks::ContentHasher {
public:
    // Adds a file to hash: the future its facts keep.
    std::shared_future<std::string> Add(std::string path) {
        jobs_.emplace_back(std::move(path), std::promise<std::string>());
        return jobs_.back().second.get_future().share();
    }
    void Start() {
        thread_ = std::thread([this] {
            for (auto& [path, promise] : jobs_) {
                std::string hash;
                if (!stop_.load()) {
                    page::Result<std::string> made = codec::Sha256HexOfFile(path, &stop_);
                    if (made.ok()) hash = std::move(made).value();
                }
                promise.set_value(std::move(hash));
            }
        });
    }
    ~ContentHasher() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::vector<std::pair<std::string, std::promise<std::string>>> jobs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

page::Result<PageTasks> PageTasks::List(const std::vector<std::string>& inputs, const page::DecodeLimits& limits,
                                        const InputSources* sources, bool hashContents) {
    if (inputs.size() > std::numeric_limits<std::uint32_t>::max())
        return page::Status(page::Failure::OutOfMemory, "too many input files");
    page::DecodeLimits unbudgeted = limits;
    unbudgeted.memory = nullptr;  // counting pages decodes none
    PageTasks list;
    list.files_.reserve(inputs.size());
    std::uint64_t runPages = 0;  // the pages of the inputs before this one
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto facts = std::make_shared<page::FileFacts>();
        facts->path = inputs[i];
        facts->input = i;
        page::Status refused;
        if (sources != nullptr) {
            const auto from = sources->readFrom.find(facts->path);
            if (from != sources->readFrom.end()) facts->source = from->second;
            const auto known = sources->refused.find(facts->path);
            if (known != sources->refused.end()) refused = known->second;
        }
        const auto file = static_cast<std::uint32_t>(list.files_.size());
        const std::size_t tasksBefore = list.tasks_.size();
        try {
            decode::OpenResult opened;
            opened.status = refused;
            if (opened.status.ok()) opened = decode::OpenScanFile(facts->ReadPath(), unbudgeted, nullptr, facts->path);
            facts->kind = opened.kind;
            if (system::FileIdentity identity; system::IdentityOf(facts->path, &identity))
                facts->sizeBytes = identity.sizeBytes;
            if (opened.file == nullptr) {
                facts->status = std::move(opened.status);
                facts->pages = 1;  // one item: the file's error
            } else {
                facts->pages = opened.file->PageCount();
                facts->index = opened.file->Index();
                facts->notice = opened.file->FileNotice();
                facts->pixelBytes = opened.file->ListedPixelBytes();
                if (hashContents) {
                    if (list.hasher_ == nullptr) list.hasher_ = std::make_shared<ContentHasher>();
                    facts->pendingSha256 = list.hasher_->Add(facts->ReadPath());
                }
            }
            for (std::uint32_t index = 0; index < facts->pages; ++index) list.tasks_.push_back(PageTask{file, index});
        } catch (const std::bad_alloc&) {
            // The file's error, not the run's: the next file is listed.
            list.tasks_.resize(tasksBefore);
            facts->status = page::Status(page::Failure::OutOfMemory, "out of memory while listing the file's pages");
            facts->pages = 1;
            facts->index = nullptr;
            list.tasks_.push_back(PageTask{file, 0});
        }
        facts->firstRunPage = runPages;
        runPages += facts->pages;
        list.files_.push_back(std::move(facts));
    }
    if (list.hasher_ != nullptr) list.hasher_->Start();
    return list;
}

page::PageId PageTasks::IdOf(std::uint64_t position) const {
    const PageTask& task = tasks_[static_cast<std::size_t>(position)];
    const std::shared_ptr<const page::FileFacts>& file = files_[task.file];
    return page::PageId{file, file->status.ok() ? task.index + 1 : 0, position};
}

std::uint64_t PageTasks::PixelBytesToJudge() const {
    std::uint64_t pixels = 0;
    for (const PageTask& task : tasks_) {
        const page::FileFacts& file = *files_[task.file];
        const std::uint64_t page = file.pixelBytes != 0 ? file.pixelBytes / file.pages : kAssumedPageBytes;
        pixels = page::AddBytes(pixels, page);
    }
    return pixels;
}

void PageTasks::Keep(const std::function<bool(const PageTask&, const page::FileFacts&)>& keep) {
    std::vector<PageTask> kept;
    kept.reserve(tasks_.size());
    for (const PageTask& task : tasks_)
        if (keep(task, *files_[task.file])) kept.push_back(task);
    tasks_ = std::move(kept);
}

}  // namespace blankpage::batch
