// PdfPageWriter: a bounded queue of pages in front of a PdfOutputDocument
// that the writer's thread owns. The caller's side hands over encoded record
// images (EncodeRecordImage); the thread opens input PDFs, reads their
// pages' objects, makes the image pages, writes the file when Finish asks,
// and then releases the documents while the caller goes on (the destructor
// waits for that).
#include "host/encode/pdf_writer.h"

#include "host/encode/pdf_output_document.h"
#include "host/system/host_system.h"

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
    int fd = -1;       // the file written at Finish, when given open...
    std::string path;  // ...and its name; without a descriptor, the file opened there
    ~State() {
        if (fd >= 0) system::CloseDescriptor(fd);  // never handed to the document
    }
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
    page::Status failure;
    std::vector<std::string> leftOut;  // the document's LeftOut, kept when it is released

    std::uint32_t added = 0;  // the caller's count

    void Run();
    page::Status Do(Job& job);
    void Fail(std::uint32_t page, const page::Status& error);
    page::Status Enqueue(Job job);
};

void PdfPageWriter::State::Fail(std::uint32_t page, const page::Status& error) {
    if (failed) return;  // the first failure is the one reported
    failed = true;
    failedPage = page;
    failure = error;
}

page::Status PdfPageWriter::State::Do(Job& job) {
    // The last guard of the thread: what qpdf and the standard library throw.
    try {
        if (!job.isRecord) return document->AddPdfPage(job.sourcePath, job.pageIndex);
        return document->AddImagePage(job.image);
    } catch (const std::exception& e) {
        return OutputError(std::string("cannot encode the page: ") + e.what());
    }
}

void PdfPageWriter::State::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stop || finishing || !queue.empty(); });
        if (stop) break;
        if (queue.empty()) {  // finishing, every page done
            page::Status written;
            if (!failed) {
                lock.unlock();
                if (fd >= 0) {
                    const int given = fd;
                    fd = -1;  // the document's from here on
                    written = document->Write(given, path);
                } else {
                    written = document->Write(path);
                }
                if (written.ok()) leftOut = document->LeftOut();
                lock.lock();
            }
            if (!failed && !written.ok()) Fail(kNoPage, written);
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
        const std::uint32_t page = job.page;
        const page::Status outcome = Do(job);
        job = Job{};  // the image data goes now, not with the next page
        lock.lock();
        if (!outcome.ok() && !stop) Fail(page, outcome);
    }
    lock.unlock();
    document.reset();  // the documents are released here, while the caller goes on
}

page::Status PdfPageWriter::State::Enqueue(Job job) {
    std::unique_lock<std::mutex> lock(mutex);
    // A page larger than the whole allowance goes alone.
    changed.wait(lock, [&] {
        return failed || finishing || queue.empty() ||
               (queue.size() < kMostQueuedPages && queuedBytes + job.bytes <= kMostQueuedBytes);
    });
    if (failed) return failure;
    if (finishing) return OutputError("the file is already written");
    queuedBytes += job.bytes;
    queue.push_back(std::move(job));
    changed.notify_all();
    ++added;
    return {};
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
        state_->Fail(kNoPage, OutputError("the output was abandoned"));
    }
    state_->changed.notify_all();
}

page::Result<std::unique_ptr<PdfPageWriter>> PdfPageWriter::Open(const std::string& path,
                                                                 const PdfOutputSettings& settings) {
    return Open(-1, path, settings);
}

page::Result<std::unique_ptr<PdfPageWriter>> PdfPageWriter::Open(int fd, const std::string& name,
                                                                 const PdfOutputSettings& settings) {
    // std::thread and qpdf's document tell of a failure by exceptions only.
    std::unique_ptr<State> state;
    try {
        state = std::make_unique<State>();
    } catch (const std::bad_alloc& e) {
        if (fd >= 0) system::CloseDescriptor(fd);
        return page::Status(page::Failure::OutOfMemory, e.what());
    }
    state->fd = fd;  // closed with the state from here on
    try {
        state->path = name;
        state->document = std::make_unique<PdfOutputDocument>(settings);
        State* running = state.get();
        state->thread = std::thread([running] { running->Run(); });
        return std::unique_ptr<PdfPageWriter>(new PdfPageWriter(std::move(state)));
    } catch (const std::system_error& e) {
        return OutputError(std::string("cannot start the writer's thread: ") + e.what());
    } catch (const std::bad_alloc& e) {
        return page::Status(page::Failure::OutOfMemory, e.what());
    } catch (const std::exception& e) {
        return OutputError(e.what());
    }
}

const std::vector<std::string>& PdfPageWriter::LeftOut() const { return state_->leftOut; }

std::uint32_t PdfPageWriter::PagesAdded() const { return state_->added; }

std::uint32_t PdfPageWriter::FailedPage() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->failedPage;
}

page::Status PdfPageWriter::AddPdfPage(const std::string& sourcePath, std::uint32_t pageIndex) {
    page::Status outOfMemory;
    // A job's strings tell of a shortage of memory by std::bad_alloc only.
    try {
        Job job;
        job.page = state_->added;
        job.sourcePath = sourcePath;
        job.pageIndex = pageIndex;
        return state_->Enqueue(std::move(job));
    } catch (const std::bad_alloc&) {
        outOfMemory = page::Status(page::Failure::OutOfMemory, "out of memory");
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->Fail(state_->added, outOfMemory);
    return outOfMemory;
}

page::Status PdfPageWriter::AddRecordPage(const BitmapData& page, const std::string& originalJpeg) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->failed) return state_->failure;
    }
    RecordImage image;
    page::Status encoded = EncodeRecordImage(page, originalJpeg, &image);
    if (!encoded.ok()) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->Fail(state_->added, encoded);
        return encoded;
    }
    return AddRecordImage(std::move(image));
}

page::Status PdfPageWriter::AddRecordImage(RecordImage image) {
    page::Status outOfMemory;
    // A job's strings tell of a shortage of memory by std::bad_alloc only.
    try {
        Job job;
        job.page = state_->added;
        job.isRecord = true;
        job.bytes = image.data.size();
        job.image = std::move(image);
        return state_->Enqueue(std::move(job));
    } catch (const std::bad_alloc&) {
        outOfMemory = page::Status(page::Failure::OutOfMemory, "out of memory");
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->Fail(state_->added, outOfMemory);
    return outOfMemory;
}

page::Status PdfPageWriter::Finish() {
    State& s = *state_;
    if (s.added == 0) return OutputError("no page to write");
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.finishing && !s.failed) return OutputError("the file is already written");
    s.finishing = true;
    s.changed.notify_all();
    s.changed.wait(lock, [&s] { return s.done || s.failed; });
    if (s.failed) return s.failure;
    return {};
}

}  // namespace blankpage::encode
