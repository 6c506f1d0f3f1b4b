// PdfPageWriter: a bounded queue of pages in front of a PdfOutputDocument
// that the writer's thread owns. The caller's side hands over encoded record
// images (EncodeRecordImage); the thread opens input PDFs, reads their
// pages' objects, makes the image pages, writes the file when Finish asks,
// and then releases the documents while the caller goes on (the destructor
// waits for that).
#include "host/encode/pdf_writer.h"

#include "host/encode/pdf_output_document.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace blankpage::encode {

namespace {

constexpr std::uint64_t kMostQueuedBytes = std::uint64_t{64} << 20;  // image data waiting
constexpr std::size_t kMostQueuedPages = 256;

// A page on its way to the thread.
struct Job {
    std::uint32_t page = 0;  // its place in the output, 0-based
    bool isRecord = false;
    std::string sourcePath;       // a PDF page: its input...
    std::uint32_t pageIndex = 0;  // ...and the page there, 0-based
    RecordImage image;            // a record page, encoded
    std::uint64_t bytes = 0;      // held, against kMostQueuedBytes
};

}  // namespace

struct PdfPageWriter::State {
    std::string path;
    std::unique_ptr<PdfOutputDocument> document;  // the thread's once it runs
    std::thread thread;
    std::atomic<bool> stop{false};  // set under mutex: the writer is being destroyed

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex:
    std::deque<Job> queue;
    std::uint64_t queuedBytes = 0;
    bool finishing = false;  // Finish asked for the file
    bool done = false;       // the thread has answered Finish
    bool failed = false;
    std::uint32_t failedPage = kNoPage;
    std::string failure;

    std::uint32_t added = 0;  // the caller's count

    void Run();
    bool Do(Job& job, std::string* error);
    void Fail(std::uint32_t page, const std::string& error);
    bool Enqueue(Job job, std::string* error);
};

void PdfPageWriter::State::Fail(std::uint32_t page, const std::string& error) {
    if (failed) return;  // the first failure is the one reported
    failed = true;
    failedPage = page;
    failure = error;
}

bool PdfPageWriter::State::Do(Job& job, std::string* error) {
    try {
        if (!job.isRecord) return document->AddPdfPage(job.sourcePath, job.pageIndex, error);
        return document->AddImagePage(job.image, error);
    } catch (const std::exception& e) {
        *error = std::string("cannot encode the page: ") + e.what();
    }
    return false;
}

void PdfPageWriter::State::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stop || finishing || !queue.empty(); });
        if (stop) break;
        if (queue.empty()) {  // finishing, every page done
            std::string error;
            bool written = false;
            if (!failed) {
                lock.unlock();
                written = document->Write(path, &error);
                lock.lock();
            }
            if (!failed && !written) Fail(kNoPage, error);
            done = true;
            changed.notify_all();
            break;
        }
        Job job = std::move(queue.front());
        queue.pop_front();
        queuedBytes -= job.bytes;
        changed.notify_all();
        if (failed) continue;  // no more work after a failure
        lock.unlock();
        std::string error;
        const std::uint32_t page = job.page;
        const bool ok = Do(job, &error);
        job = Job{};  // the image data goes now, not with the next page
        lock.lock();
        if (!ok && !stop) Fail(page, error);
    }
    lock.unlock();
    document.reset();  // the documents are released here, while the caller goes on
}

bool PdfPageWriter::State::Enqueue(Job job, std::string* error) {
    std::unique_lock<std::mutex> lock(mutex);
    // A page larger than the whole allowance goes alone.
    changed.wait(lock, [&] {
        return failed || finishing || queue.empty() ||
               (queue.size() < kMostQueuedPages && queuedBytes + job.bytes <= kMostQueuedBytes);
    });
    if (failed) {
        *error = failure;
        return false;
    }
    if (finishing) {
        *error = "the file is already written";
        return false;
    }
    queuedBytes += job.bytes;
    queue.push_back(std::move(job));
    changed.notify_all();
    ++added;
    return true;
}

PdfPageWriter::PdfPageWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

PdfPageWriter::~PdfPageWriter() {
    Cancel();
    if (state_->thread.joinable()) state_->thread.join();
}

void PdfPageWriter::Cancel() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
        state_->Fail(kNoPage, "the output was abandoned");
    }
    state_->changed.notify_all();
}

std::unique_ptr<PdfPageWriter> PdfPageWriter::Open(const std::string& path, std::string* error) {
    try {
        auto state = std::make_unique<State>();
        state->path = path;
        state->document = std::make_unique<PdfOutputDocument>();
        State* running = state.get();
        state->thread = std::thread([running] { running->Run(); });
        return std::unique_ptr<PdfPageWriter>(new PdfPageWriter(std::move(state)));
    } catch (const std::system_error& e) {
        *error = std::string("cannot start the writer's thread: ") + e.what();
    } catch (const std::exception& e) {
        *error = e.what();
    }
    return nullptr;
}

std::uint32_t PdfPageWriter::PagesAdded() const { return state_->added; }

std::uint32_t PdfPageWriter::FailedPage() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->failedPage;
}

bool PdfPageWriter::AddPdfPage(const std::string& sourcePath, std::uint32_t pageIndex, std::string* error) {
    try {
        Job job;
        job.page = state_->added;
        job.sourcePath = sourcePath;
        job.pageIndex = pageIndex;
        return state_->Enqueue(std::move(job), error);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->Fail(state_->added, *error);
    return false;
}

bool PdfPageWriter::AddRecordPage(const BitmapData& page, const std::string& originalJpeg, std::string* error) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->failed) {
            *error = state_->failure;
            return false;
        }
    }
    RecordImage image;
    if (!EncodeRecordImage(page, originalJpeg, &image, error)) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->Fail(state_->added, *error);
        return false;
    }
    return AddRecordImage(std::move(image), error);
}

bool PdfPageWriter::AddRecordImage(RecordImage image, std::string* error) {
    try {
        Job job;
        job.page = state_->added;
        job.isRecord = true;
        job.bytes = image.data.size();
        job.image = std::move(image);
        return state_->Enqueue(std::move(job), error);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->Fail(state_->added, *error);
    return false;
}

bool PdfPageWriter::Finish(std::string* error) {
    State& s = *state_;
    if (s.added == 0) {
        *error = "no page to write";
        return false;
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.finishing && !s.failed) {
        *error = "the file is already written";
        return false;
    }
    s.finishing = true;
    s.changed.notify_all();
    s.changed.wait(lock, [&s] { return s.done || s.failed; });
    if (s.failed) {
        *error = s.failure;
        return false;
    }
    return true;
}

}  // namespace blankpage::encode
