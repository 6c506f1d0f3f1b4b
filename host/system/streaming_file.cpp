// StreamingFile with glibc: a stream made by fopencookie (64-KiB buffer)
// whose writes fill 1-MiB blocks; a full block goes to the file's thread (at
// most 4 waiting, the writer waits for room), which writes it with write(2)
// and, every 8 MiB, asks Linux to start writing the range to disk
// (sync_file_range; a hint only: the sync before the file is moved into
// place reports what fails). Written blocks are reused. When no thread can
// be started, the blocks are written on the caller's thread.
#include "host/system/streaming_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#if defined(__GLIBC__)
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace blankpage::system {

#if defined(__GLIBC__)

namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kMostWaitingBlocks = 4;
constexpr std::size_t kStreamBufferBytes = std::size_t{64} << 10;
constexpr off_t kWritebackBytes = off_t{8} << 20;

}  // namespace

struct StreamingFile::Writer {
    int fd = -1;
    std::thread thread;
    std::vector<char> filling;  // the stream's side only

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex:
    std::deque<std::vector<char>> waiting;
    std::vector<std::vector<char>> spare;  // written blocks, for reuse
    bool ending = false;
    int failure = 0;  // errno of the first failed write, or 0

    // Writes block whole at the file's position: 0, or the errno of the failure.
    int WriteBlock(const std::vector<char>& block) {
        for (std::size_t at = 0; at < block.size();) {
            const ssize_t done = ::write(fd, block.data() + at, block.size() - at);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return done < 0 ? errno : EIO;
            at += static_cast<std::size_t>(done);
        }
        return 0;
    }

    // The thread: writes the blocks in turn until ending and none waits.
    void Run() {
        off_t written = 0, toDisk = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return ending || !waiting.empty(); });
            if (waiting.empty()) return;
            std::vector<char> block = std::move(waiting.front());
            waiting.pop_front();
            const bool failed = failure != 0;
            lock.unlock();
            const int error = failed ? 0 : WriteBlock(block);
            written += static_cast<off_t>(block.size());
#if defined(__linux__)
            if (!failed && error == 0 && written - toDisk >= kWritebackBytes) {
                sync_file_range(fd, toDisk, written - toDisk, SYNC_FILE_RANGE_WRITE);
                toDisk = written;
            }
#endif
            block.clear();
            lock.lock();
            if (error != 0 && failure == 0) failure = error;
            spare.push_back(std::move(block));
            changed.notify_all();
        }
    }

    // Gives the filled block to the thread, waiting for room. False with
    // errno set once a write failed, or when memory is short.
    bool Hand() {
        if (!thread.joinable()) return HandHere();
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return failure != 0 || waiting.size() < kMostWaitingBlocks; });
        if (failure != 0) {
            errno = failure;
            return false;
        }
        waiting.push_back(std::move(filling));
        changed.notify_all();
        filling.clear();
        if (!spare.empty()) {
            filling = std::move(spare.back());
            spare.pop_back();
        }
        try {
            filling.reserve(kBlockBytes);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return false;
        }
        return true;
    }

    // Without a thread of its own (none could be started): writes the
    // filled block on the caller's thread. False with errno set once a
    // write failed.
    bool HandHere() {
        if (failure == 0) failure = WriteBlock(filling);
        filling.clear();
        if (failure == 0) return true;
        errno = failure;
        return false;
    }

    // Ends the thread once every block is written, and closes the file.
    // 0, or -1 with errno set to the first failure.
    int Finish() {
        int handError = 0;
        try {
            if (!filling.empty() && !Hand()) handError = errno;
        } catch (const std::exception&) {
            handError = ENOMEM;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
        int error = failure != 0 ? failure : handError;
        if (fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
        fd = -1;
        if (error == 0) return 0;
        errno = error;
        return -1;
    }

    // The stream's functions (fopencookie). A failed write returns 0 with
    // errno set: glibc takes a negative count for a huge one. No exception
    // leaves them (they are called from inside glibc).
    static ssize_t StreamWrite(void* cookie, const char* data, size_t size) {
        Writer& writer = *static_cast<Writer*>(cookie);
        try {
            {
                std::lock_guard<std::mutex> lock(writer.mutex);
                if (writer.failure != 0) {
                    errno = writer.failure;
                    return 0;
                }
            }
            for (std::size_t left = size; left > 0;) {
                const std::size_t count = std::min(left, kBlockBytes - writer.filling.size());
                writer.filling.insert(writer.filling.end(), data, data + count);
                data += count;
                left -= count;
                if (writer.filling.size() == kBlockBytes && !writer.Hand()) return 0;
            }
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return 0;
        } catch (const std::system_error& e) {
            errno = e.code().value() != 0 ? e.code().value() : EIO;
            return 0;
        }
        return static_cast<ssize_t>(size);
    }
    static int StreamClose(void* cookie) { return static_cast<Writer*>(cookie)->Finish(); }
};

page::Result<std::unique_ptr<StreamingFile>> StreamingFile::Create(int fd) {
    auto writer = std::make_unique<Writer>();
    writer->fd = fd;
    // The blocks' buffers and the thread tell of a shortage by exceptions
    // only. Without a thread the blocks are written on the caller's.
    try {
        writer->filling.reserve(kBlockBytes);
        // Room for every block there can be, so that the thread, which
        // keeps the written ones for reuse, never allocates (nor throws).
        writer->spare.reserve(kMostWaitingBlocks + 2);
    } catch (const std::bad_alloc&) {
        writer->Finish();
        return page::Status(page::Failure::OutOfMemory, "out of memory for the file's buffer");
    }
    try {
        Writer* running = writer.get();
        writer->thread = std::thread([running] { running->Run(); });
    } catch (const std::system_error&) {
    }
    const cookie_io_functions_t functions{nullptr, &Writer::StreamWrite, nullptr, &Writer::StreamClose};
    std::FILE* stream = fopencookie(writer.get(), "w", functions);
    if (stream == nullptr) {
        page::Status failure(page::Failure::Output, std::strerror(errno));
        writer->Finish();
        return failure;
    }
    std::setvbuf(stream, nullptr, _IOFBF, kStreamBufferBytes);
    return std::unique_ptr<StreamingFile>(new StreamingFile(stream, std::move(writer)));
}

page::Result<std::unique_ptr<StreamingFile>> StreamingFile::Create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return page::Status(page::Failure::Output, std::strerror(errno));
    return Create(fd);
}

#else

struct StreamingFile::Writer {};

page::Result<std::unique_ptr<StreamingFile>> StreamingFile::Create(int fd) {
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
    return page::Status(page::Failure::Output, "not available on this system");
}

page::Result<std::unique_ptr<StreamingFile>> StreamingFile::Create(const std::string&) {
    return page::Status(page::Failure::Output, "not available on this system");
}

#endif

StreamingFile::StreamingFile(std::FILE* stream, std::unique_ptr<Writer> writer)
    : stream_(stream), writer_(std::move(writer)) {}

StreamingFile::~StreamingFile() {
    if (stream_ != nullptr) std::fclose(stream_);
}

page::Status StreamingFile::Close() {
    if (stream_ == nullptr) return {};
    const int closed = std::fclose(stream_);  // flushes and ends the thread
    stream_ = nullptr;
    if (closed == 0) return {};
    return page::Status(page::Failure::Output, std::strerror(errno));
}

}  // namespace blankpage::system
