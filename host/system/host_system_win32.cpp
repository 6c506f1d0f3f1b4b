// The host's system services on Windows: LoadLibraryA, GetModuleFileNameA,
// file information, GetFullPathNameA, and a console control handler for
// cancellation.
#include "host/system/host_system.h"

#include "host/system/worker_processes.h"

#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "platform/platform.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace blankpage::system {

// The handle belongs to the caller, who gives it back through CloseSharedLibrary. A failed load
// becomes a Setup failure carrying the system's error number.
page::Result<LibraryHandle> LoadSharedLibrary(const std::string& path) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr)
        return page::Status(page::Failure::Setup, "cannot be loaded (error " + std::to_string(GetLastError()) + ")");
    return reinterpret_cast<LibraryHandle>(library);
}

// Null when the library exports no such name, so test the result before casting it to a function
// type.
void* FindSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(LibraryHandle library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::string ExecutableDirectory() {
    char buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A path that does not fit is cut short and reported as length MAX_PATH, so that value means
    // failure too: the result is empty rather than a wrong folder.
    if (length == 0 || length >= MAX_PATH) return {};
    std::string path(buffer, length);
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// An existing file at path is emptied, not refused. Binary mode keeps "\n" bytes as written, and
// _O_NOINHERIT keeps the descriptor out of child processes. The caller owns the descriptor.
page::Result<int> CreateOwnFile(const std::string& path) {
    const int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return page::Status(page::Failure::Output, std::strerror(errno));
    return fd;
}

void CloseDescriptor(int fd) { _close(fd); }

// On success the stream takes over fd: fclose closes both, so CloseDescriptor must not follow it.
std::FILE* StreamOfDescriptor(int fd, const char* mode) { return _fdopen(fd, mode); }

page::Result<int> OpenForReading(const std::string& path, FileIdentity* identity) {
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return page::Status(page::Failure::Input, std::strerror(errno));
    BY_HANDLE_FILE_INFORMATION info{};
    // The HANDLE still belongs to fd and is not closed here. If the query fails, the open still
    // succeeds and *identity stays as the caller passed it.
    if (GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info) != 0) {
        identity->device = info.dwVolumeSerialNumber;
        // Windows gives the 64-bit file index in two halves: high 2 and low 5 make 0x200000005.
        // The cast comes first because shifting a 32-bit value by 32 is undefined.
        identity->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        identity->sizeBytes = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        identity->modifiedNs =
            static_cast<std::int64_t>(((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                       info.ftLastWriteTime.dwLowDateTime) *
                                      100);
    }
    return fd;
}

page::Result<std::size_t> ReadDescriptorAt(int fd, std::uint64_t offset, char* buffer, std::size_t size) {
    // The OVERLAPPED carries the offset of this read, so no separate seek is needed. Offset
    // 0x100000005 splits into Offset 5 and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // ReadFile counts in 32 bits, so one call asks for 1 GiB at most. A larger request comes back
    // short, and the caller must go on from the count returned.
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), buffer, wanted, &got, &at) == 0) {
        // With an explicit offset, a read starting at or past the end fails with this error; it is
        // turned into the count 0 that InputFile::ReadAt promises.
        if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
        return page::Status(page::Failure::Input, "cannot read it (error " + std::to_string(GetLastError()) + ")");
    }
    return static_cast<std::size_t>(got);
}

// This is the C runtime's limit on open streams. InputFile's pool keeps a quarter of it: a limit
// of 512 gives 128 files.
std::uint64_t OpenFileLimit() { return static_cast<std::uint64_t>(_getmaxstdio()); }

// Whatever exists and is not a directory counts as regular here.
bool IsRegularFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// GetFileAttributesA describes a reparse point itself, so a dangling link counts.
bool EntryExists(const std::string& path) { return PathExists(path); }

// The test is for the reparse attribute alone, so junctions and other reparse points count as well
// as symbolic links.
bool IsSymbolicLink(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

bool Identify(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    // Access 0 asks for metadata only, and the full sharing flags let the open succeed beside
    // other users of the file. FILE_FLAG_BACKUP_SEMANTICS is what lets a directory be opened.
    // Links are followed, so the identity is the target's.
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

}  // namespace

// On false, *identity is left untouched.
bool IdentityOf(const std::string& path, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!Identify(path, &info)) return false;
    identity->device = info.dwVolumeSerialNumber;
    identity->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity->sizeBytes = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::uint64_t ticks = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
    identity->modifiedNs = static_cast<std::int64_t>(ticks) * 100;  // from 1601: only compared
    return true;
}

// False also when either path cannot be identified, so false does not prove that the files differ.
bool SameFile(const std::string& a, const std::string& b) {
    FileIdentity first, second;
    return IdentityOf(a, &first) && IdentityOf(b, &second) && first.SameFileAs(second);
}

// Only the folder must exist; the last name is appended unresolved, so a file not yet created has
// a resolved path too. An empty result means failure.
std::string ResolvedPath(const std::string& path) {
    const std::string folder = FolderOf(path);
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(folder.empty() ? "." : folder.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH || GetFileAttributesA(full) == INVALID_FILE_ATTRIBUTES) return {};
    std::string resolved(full, length);
    // Lower case and backslashes give different spellings one form: folder "D:/Scans" with name
    // "Out.PDF" becomes "d:\scans\out.pdf".
    for (char& c : resolved) c = static_cast<char>(c == '/' ? '\\' : std::tolower(static_cast<unsigned char>(c)));
    std::string name = NameOf(path);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A drive root such as "c:\" already ends in a backslash and must not get a second one.
    return resolved.back() == '\\' ? resolved + name : resolved + "\\" + name;
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void GuardStandardStreams() {}  // the C runtime gives a missing stream no descriptor to reuse

void KeepPageBuffersMapped() {}  // GlobalAlloc serves the page buffers

unsigned UsableCores() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit, so the steps count the cores: 1011 becomes 1010,
        // 1000, then 0, which makes 3.
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    return 1;
}

StdoutRedirect::StdoutRedirect(bool discard) {
    // Text already buffered belongs to the old target, so it is flushed before the descriptor
    // changes.
    std::fflush(stdout);
    savedStdout_ = _dup(_fileno(stdout));
    // Without a saved copy there would be no way back, so stdout is left as it is.
    if (savedStdout_ < 0) return;
    if (discard) {
        const int sink = _open("NUL", _O_WRONLY);
        if (sink >= 0) {
            _dup2(sink, _fileno(stdout));
            _close(sink);
        }
    } else {
        _dup2(_fileno(stderr), _fileno(stdout));
    }
}

StdoutRedirect::~StdoutRedirect() {
    // Flushed while still redirected; after the _dup2 below, the buffered text would reach the
    // real stdout.
    std::fflush(stdout);
    if (savedStdout_ < 0) return;
    _dup2(savedStdout_, _fileno(stdout));
    _close(savedStdout_);
}

// The console control handler runs on a thread of its own that the system
// starts; one watch is active at a time.
struct CancelWatch::Watcher {
    std::atomic<bool>* requested = nullptr;
    // Null until the first request to stop creates it.
    platform::EventHandle event = nullptr;
    char eventName[kCancelEventNameSize] = {};
    int abruptExitStatus = 0;
};

namespace {

// The system passes a console handler no context pointer, so the handler finds its watch here.
std::atomic<CancelWatch::Watcher*> activeWatcher{nullptr};

BOOL WINAPI OnConsoleControl(DWORD /*kind*/) {
    CancelWatch::Watcher* watcher = activeWatcher.load();
    // FALSE hands the signal to the next handler in the chain, in the end the system's default.
    if (watcher == nullptr) return FALSE;
    // exchange sets the flag and returns its former value in one step, so of two handler calls
    // just one sees false and takes the orderly path below.
    if (watcher->requested->exchange(true)) {
        // Asked twice: the outputs' temporary files and the event go, then
        // the process ends at once.
        RemoveTrackedFiles();
        platform::DestroyNamedEvent(watcher->event, watcher->eventName);
        ExitProcess(static_cast<UINT>(watcher->abruptExitStatus));
    }
    KillHelpersAtStopRequest();
    watcher->event = platform::CreateNamedEvent(watcher->eventName);
    if (watcher->event != nullptr) platform::SignalNamedEvent(watcher->event);
    // TRUE ends the handling here; otherwise the default handler would end the process before the
    // run could stop in order.
    return TRUE;
}

}  // namespace

CancelWatch::CancelWatch(int abruptExitStatus) : watcher_(std::make_unique<Watcher>()) {
    watcher_->requested = &requested_;
    watcher_->abruptExitStatus = abruptExitStatus;
    FormatCancelEventName(watcher_->eventName, platform::CurrentProcessId());
    // The watcher is filled in and published before the handler is registered, since a control
    // event may arrive at once.
    activeWatcher.store(watcher_.get());
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Nothing is left to start: the constructor has already registered the handler.
void CancelWatch::Begin() const {}

CancelWatch::~CancelWatch() {
    // The reverse of the constructor's order: the handler is unregistered first, then the pointer
    // is cleared before the Watcher is freed.
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    activeWatcher.store(nullptr);
    if (watcher_->event != nullptr) platform::DestroyNamedEvent(watcher_->event, watcher_->eventName);
}

}  // namespace blankpage::system
