// InputFile over the system's OpenForReading and ReadDescriptorAt, and the
// process's pool of open ones: a list in order of use behind a mutex. A file
// is closed by the pool only when its own lock can be taken at once (it is
// not being read on another thread), so the pool never waits for a reader
// and a reader never loses its descriptor in the middle of a read.
#include "host/system/input_file.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <list>

namespace blankpage::system {

namespace {

std::atomic<std::size_t> mostOpenForTests{0};

}  // namespace

std::size_t MostOpenInputFiles() {
    const std::size_t forTests = mostOpenForTests.load();
    if (forTests != 0) return forTests;
    const std::uint64_t quarter = OpenFileLimit() / 4;
    return static_cast<std::size_t>(std::min<std::uint64_t>(128, std::max<std::uint64_t>(4, quarter)));
}

// The InputFiles holding a descriptor, the most recently read first.
class InputFilePool {
public:
    static InputFilePool& Instance() {
        static InputFilePool pool;
        return pool;
    }

    // file holds a descriptor and was just read: first in the list; the
    // least recently read beyond the limit are closed (those not being read).
    void Used(InputFile* file) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = std::find(open_.begin(), open_.end(), file);
        if (found == open_.end())
            open_.push_front(file);
        else
            open_.splice(open_.begin(), open_, found);
        const std::size_t most = MostOpenInputFiles();
        for (auto it = std::prev(open_.end()); open_.size() > most && it != open_.begin();) {
            const auto victim = it--;
            if ((*victim)->TryClose()) open_.erase(victim);
        }
    }

    // file is going: out of the list.
    void Forget(InputFile* file) {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_.remove(file);
    }

    std::size_t Count() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return open_.size();
    }

private:
    std::mutex mutex_;
    std::list<InputFile*> open_;  // guarded by mutex_
};

InputFile::InputFile(std::string path, int fd, const FileIdentity& identity)
    : path_(std::move(path)), identity_(identity), fd_(fd) {}

InputFile::~InputFile() {
    InputFilePool::Instance().Forget(this);
    if (fd_ >= 0) CloseDescriptor(fd_);
}

page::Result<std::unique_ptr<InputFile>> InputFile::Open(const std::string& path) {
    FileIdentity identity;
    page::Result<int> fd = OpenForReading(path, &identity);
    if (!fd.ok()) return std::move(fd).status();
    std::unique_ptr<InputFile> file(new InputFile(path, fd.value(), identity));
    InputFilePool::Instance().Used(file.get());
    return file;
}

page::Result<std::size_t> InputFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (changed_.load()) return page::Status(page::Failure::Input, path_ + " changed during the run");
    if (fd_ < 0) {
        FileIdentity now;
        page::Result<int> reopened = OpenForReading(path_, &now);
        if (!reopened.ok()) return std::move(reopened).status();
        if (!now.Unchanged(identity_)) {
            CloseDescriptor(reopened.value());
            changed_.store(true);
            return page::Status(page::Failure::Input,
                                path_ + " changed during the run (it is no longer the file whose pages were "
                                        "judged: another file, size or modification time)");
        }
        fd_ = reopened.value();
    }
    page::Result<std::size_t> got = ReadDescriptorAt(fd_, offset, buffer, size);
    // Under this file's lock: the pool only tries other files' locks, so it never waits for this one.
    InputFilePool::Instance().Used(this);
    return got;
}

bool InputFile::TryClose() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (fd_ >= 0) CloseDescriptor(fd_);
    fd_ = -1;
    return true;
}

namespace testing {

void SetMostOpenInputFiles(std::size_t most) { mostOpenForTests.store(most); }

std::size_t OpenInputFiles() { return InputFilePool::Instance().Count(); }

}  // namespace testing

}  // namespace blankpage::system
