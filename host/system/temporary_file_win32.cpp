// Folder and TemporaryFile on Windows: names joined to the folder's path,
// a C runtime descriptor made with _O_CREAT | _O_EXCL (which never opens a
// name that exists, a link included), FlushFileBuffers, and ReplaceFileA or
// MoveFileExA for the move (the file is closed first: Windows renames no
// open file). The owner's marks: the computer's name and the process id
// (no boot is told, so a leftover counts as abandoned only when its process
// is gone).
#include "host/system/temporary_file.h"

#include "host/system/host_system.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace blankpage::system {

// Empty because no folder handle is kept on Windows: each operation builds a full path with
// PathOf. The type must still be complete here, where the unique_ptr that holds it is destroyed.
struct Folder::Handle {};

namespace {

// Call it straight after the API call that failed, since a later call may overwrite the thread's
// error code.
page::Status LastError(const char* what) {
    return page::Status(page::Failure::Output, std::string(what) + " (error " + std::to_string(GetLastError()) + ")");
}

bool ProcessGone(std::uint64_t pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process != nullptr) {
        // A process that has ended can still be opened while someone holds a handle to it, so
        // opening it does not prove that it runs; its exit code is asked for too.
        DWORD code = 0;
        const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
        CloseHandle(process);
        return !running;
    }
    return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process (access denied: it exists)
}

std::string RandomPart() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread needs no lock, and the thread id in the seed keeps threads that
    // start in the same tick apart. Uniqueness does not rest on this: a clash only costs Create
    // another attempt.
    thread_local std::mt19937_64 generator(static_cast<std::uint64_t>(GetTickCount64()) ^
                                           (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                                           GetCurrentThreadId());
    std::string part;
    // sizeof counts the terminating zero, so 63 - 1 = 62 characters are drawn from. Letters and
    // digits are all that ReadTemporaryName accepts in this part.
    for (int i = 0; i < 10; ++i) part += kAlphabet[generator() % (sizeof kAlphabet - 1)];
    return part;
}

std::mutex cleanedMutex;
std::set<std::string> cleanedFolders;  // guarded by cleanedMutex

bool IdentityOfDescriptor(int fd, TemporaryFile::Identity* identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE || GetFileInformationByHandle(file, &info) == 0) return false;
    identity->device = info.dwVolumeSerialNumber;
    // The two 32-bit halves form one number: high 1 and low 2 give 0x100000002.
    identity->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace

std::size_t RemoveAbandonedTemporaries(const Folder& folder) {
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(folder.PathOf(std::string(kTemporaryPrefix) + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    const TemporaryOwner me = ThisProcessOwner();
    std::size_t removed = 0;
    do {
        TemporaryOwner owner;
        // In a do-while, continue jumps to the condition, so the search still moves on to the next
        // entry.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        // The order matters: owner is filled only when the name parses, and a file is deleted only
        // once its owner is known to be gone. With this process at pid 812, a name holding 812
        // stays, and one holding 700 goes only if ProcessGone(700) is true. A file that cannot be
        // deleted is left and not counted.
        if (ReadTemporaryName(found.cFileName, &owner) && AbandonedBy(owner, me, ProcessGone) &&
            DeleteFileA(folder.PathOf(found.cFileName).c_str()) != 0)
            ++removed;
    } while (FindNextFileA(search, &found) != 0);
    FindClose(search);
    return removed;
}

const TemporaryOwner& ThisProcessOwner() {
    // Built once, on the first call, even when threads race for it; the reference stays valid
    // until static objects are destroyed.
    static const TemporaryOwner owner = [] {
        TemporaryOwner made;
        char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = sizeof name;
        made.host = SanitizedHostName(GetComputerNameA(name, &size) != 0 ? name : "");
        // The same constant in each process here, so AbandonedBy finds equal boots and pid spaces
        // and goes on to compare pids. The mark cannot be left empty: ReadTemporaryName rejects a
        // name with an empty part.
        made.boot = "0";
        made.pidSpace = "0";
        made.pid = GetCurrentProcessId();
        return made;
    }();
    return owner;
}

Folder::Folder(std::string path, std::unique_ptr<Handle> handle) : path_(std::move(path)), handle_(std::move(handle)) {}

Folder::~Folder() = default;

page::Result<std::shared_ptr<Folder>> Folder::Open(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.empty() ? "." : path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError("cannot open the folder");
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return page::Status(page::Failure::Output, "not a folder");
    std::shared_ptr<Folder> folder(new Folder(path, std::make_unique<Handle>()));
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(cleanedMutex);
        // insert reports true only for a key not yet in the set, so each folder is swept once per
        // process. The lock ends before the sweep, so a slow scan does not hold up other threads
        // opening folders.
        first = cleanedFolders.insert(ResolvedPath(folder->PathOf("x"))).second;
    }
    if (first) RemoveAbandonedTemporaries(*folder);
    return folder;
}

// "C:\out" and "a" give "C:\out\a"; a path that already ends in either slash gets no second one.
std::string Folder::PathOf(const std::string& name) const {
    if (path_.empty()) return name;
    return path_.back() == '/' || path_.back() == '\\' ? path_ + name : path_ + "\\" + name;
}

EntryFacts Folder::Inspect(const std::string& name) const {
    EntryFacts facts;
    const DWORD attributes = GetFileAttributesA(PathOf(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
    facts.exists = true;
    // The attributes are those of the entry itself, not of what it points to. A link is never a
    // regularFile, which sends MoveTo to MoveFileExA.
    facts.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.regularFile = !facts.link && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    facts.linkResolves = facts.link && PathExists(PathOf(name));
    return facts;
}

page::Status Folder::Sync() const { return {}; }  // MOVEFILE_WRITE_THROUGH: the move is on disk already

// The result is dropped: a name already gone is no error to the destructor or to
// RemoveTrackedFiles.
void Folder::Remove(const std::string& name) const { DeleteFileA(PathOf(name).c_str()); }

TemporaryFile::TemporaryFile(std::shared_ptr<Folder> folder, std::string name, int fd, Identity identity)
    : folder_(std::move(folder)), name_(std::move(name)), fd_(fd), identity_(identity) {}

page::Result<std::unique_ptr<TemporaryFile>> TemporaryFile::Create(std::shared_ptr<Folder> folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = MakeTemporaryName(ThisProcessOwner(), RandomPart());
        // Without _O_BINARY each newline byte would be written as two bytes. _O_NOINHERIT keeps
        // child processes from holding the file open, which would block its move or removal.
        const int fd = _open(folder->PathOf(name).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                             _S_IREAD | _S_IWRITE);
        // Only a taken name is worth another try; any other error would recur, so it is returned
        // at once.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return page::Status(page::Failure::Output, std::strerror(errno));
        Identity identity;
        IdentityOfDescriptor(fd, &identity);
        std::unique_ptr<TemporaryFile> file(new TemporaryFile(std::move(folder), name, fd, identity));
        // Goes through file->folder_ because folder was moved from on the line before.
        TrackTemporaryFile(*file->folder_, file->name_);
        return file;
    }
    return page::Status(page::Failure::Output, "cannot find a free name for a temporary file");
}

TemporaryFile::~TemporaryFile() {
    // Closed before the removal, since Windows does not delete a file this process still holds
    // open through _open.
    if (fd_ >= 0) _close(fd_);
    if (!moved_) folder_->Remove(name_);
    ForgetTemporaryFile(*folder_, name_);
}

// The caller owns the copy and must close it before MoveTo, which closes only fd_. Both share one
// file position.
page::Result<int> TemporaryFile::DuplicateDescriptor() const {
    if (fd_ < 0) return page::Status(page::Failure::Output, "the file is closed");
    const int copy = _dup(fd_);
    if (copy < 0) return page::Status(page::Failure::Output, std::strerror(errno));
    return copy;
}

page::Status TemporaryFile::Write(const char* bytes, std::size_t size) {
    if (fd_ < 0) return page::Status(page::Failure::Output, "the file is closed");
    for (std::size_t done = 0; done < size;) {
        const std::size_t left = size - done;
        // _write takes an unsigned count but returns an int, so a call is capped at 1 GiB: 2.5 GiB
        // goes out as 1, 1 and 0.5. A short write just advances done by what was taken.
        const int wrote = _write(fd_, bytes + done, static_cast<unsigned>(left > 0x40000000u ? 0x40000000u : left));
        if (wrote <= 0)
            return page::Status(page::Failure::Output, wrote < 0 ? std::strerror(errno) : "nothing written");
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

page::Status TemporaryFile::Restart() {
    if (fd_ < 0) return page::Status(page::Failure::Output, "the file is closed");
    // Truncating does not move the file position. Without the seek, a Write after 100 earlier
    // bytes would start at offset 100 and leave a gap of zeros.
    if (_chsize_s(fd_, 0) != 0 || _lseeki64(fd_, 0, SEEK_SET) != 0)
        return page::Status(page::Failure::Output, std::strerror(errno));
    return {};
}

page::Status TemporaryFile::TakeAccessOf(const std::string& /*target*/) { return {}; }  // ReplaceFileA keeps them

// Must come before Close or MoveTo, as it needs the open descriptor.
page::Status TemporaryFile::Sync() {
    if (fd_ < 0) return page::Status(page::Failure::Output, "the file is closed");
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_))) == 0)
        return LastError("cannot flush the file to disk");
    return {};
}

page::Status TemporaryFile::Close() {
    if (fd_ < 0) return {};
    const int closed = _close(fd_);
    // Cleared even when closing failed, so the destructor never closes a number that may since
    // belong to another file. A second Close succeeds and does nothing.
    fd_ = -1;
    return closed == 0 ? page::Status() : page::Status(page::Failure::Output, std::strerror(errno));
}

bool TemporaryFile::Holds(const std::string& /*name*/) const { return true; }

page::Status TemporaryFile::MoveTo(const std::string& target, bool replace) {
    // The file stays closed even if the move then fails: later writes are refused, and the
    // destructor removes it.
    page::Status closed = Close();
    if (!closed.ok()) return closed;
    const std::string from = folder_->PathOf(name_), to = folder_->PathOf(target);
    // ReplaceFileA keeps the replaced file's access rights and attributes; a
    // link is replaced by MoveFileExA as a name, its target left alone.
    const EntryFacts replaced = folder_->Inspect(target);
    // ReplaceFileA needs an existing target, so a new name goes straight to MoveFileExA, which is
    // also the fallback when ReplaceFileA fails.
    bool moved = replace && replaced.regularFile &&
                 ReplaceFileA(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) !=
                     0;
    if (!moved) {
        // Without the replace flag the system itself refuses an existing target, so a file that
        // appears after Inspect is not overwritten.
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        if (MoveFileExA(from.c_str(), to.c_str(), flags) == 0) {
            const DWORD code = GetLastError();
            if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
                return page::Status(page::Failure::OutputTaken, "the file exists (use --force to replace it)");
            return page::Status(page::Failure::Output,
                                "cannot move the file into place (error " + std::to_string(code) + ")");
        }
    }
    // Set only after success; it stops the destructor from deleting by the old name.
    moved_ = true;
    ForgetTemporaryFile(*folder_, name_);
    return {};
}

// Hands the descriptor to the caller, who must close it; it is -1 if already closed. The object
// still owns the name, and its destructor still removes the file unless it was moved.
int TemporaryFile::ReleaseDescriptor() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace blankpage::system
