// The host's system services on Windows: LoadLibraryA, GetModuleFileNameA,
// file information, GetTempFileNameA/ReplaceFileA/MoveFileExA,
// FlushFileBuffers, and a console control handler for cancellation.
#include "host/system/host_system.h"

#include "Enhancements/kto_BlankPage/engine_channel.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace blankpage::system {

page::Result<LibraryHandle> LoadSharedLibrary(const std::string& path) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr)
        return page::Status(page::Failure::Setup, "cannot be loaded (error " + std::to_string(GetLastError()) + ")");
    return reinterpret_cast<LibraryHandle>(library);
}

void* FindSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(LibraryHandle library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::string ExecutableDirectory() {
    char buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::string path(buffer, length);
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsRegularFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// GetFileAttributesA describes a reparse point itself, so a dangling link counts.
bool EntryExists(const std::string& path) { return PathExists(path); }

bool IsSymbolicLink(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

bool Identify(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return Identify(a, &first) && Identify(b, &second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

page::Result<std::string> CreateUniqueFile(const std::string& folder, const std::string& prefix) {
    char name[MAX_PATH];
    if (GetTempFileNameA(folder.empty() ? "." : folder.c_str(), prefix.c_str(), 0, name) == 0)
        return page::Status(page::Failure::Output,
                            "cannot create a temporary file (error " + std::to_string(GetLastError()) + ")");
    return std::string(name);
}

page::Status MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
    // ReplaceFileA keeps the replaced file's access rights and attributes; a
    // link is replaced by MoveFileExA as a name, its target left alone.
    if (replace && IsRegularFile(to) && !IsSymbolicLink(to) &&
        ReplaceFileA(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0)
        return {};
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExA(from.c_str(), to.c_str(), flags) != 0) return {};
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return page::Status(page::Failure::OutputTaken, "the file exists (use --force to replace it)");
    return page::Status(page::Failure::Output, "cannot move the file into place (error " + std::to_string(code) + ")");
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

page::Status CopyPermissions(const std::string& /*from*/, const std::string& /*to*/) {
    return {};  // MoveIntoPlace keeps them through ReplaceFileA
}

page::Status SyncFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return page::Status(page::Failure::Output,
                            "cannot open the file to flush it (error " + std::to_string(GetLastError()) + ")");
    page::Status flushed;
    if (FlushFileBuffers(file) == 0)
        flushed = page::Status(page::Failure::Output,
                               "cannot flush the file to disk (error " + std::to_string(GetLastError()) + ")");
    CloseHandle(file);
    return flushed;
}

page::Status SyncFolder(const std::string& /*folder*/) {
    return {};  // MOVEFILE_WRITE_THROUGH: the move is on disk when MoveIntoPlace returns
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void GuardStandardStreams() {}  // the C runtime gives a missing stream no descriptor to reuse

void KeepPageBuffersMapped() {}  // GlobalAlloc serves the page buffers

unsigned UsableCores() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    return 1;
}

StdoutRedirect::StdoutRedirect(bool discard) {
    std::fflush(stdout);
    savedStdout_ = _dup(_fileno(stdout));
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
    std::fflush(stdout);
    if (savedStdout_ < 0) return;
    _dup2(savedStdout_, _fileno(stdout));
    _close(savedStdout_);
}

// The console control handler runs on a thread of its own that the system
// starts; one watch is active at a time.
struct CancelWatch::Watcher {
    std::atomic<bool>* requested = nullptr;
    platform::EventHandle event = nullptr;
    char eventName[kCancelEventNameSize] = {};
    int abruptExitStatus = 0;
};

namespace {

std::atomic<CancelWatch::Watcher*> activeWatcher{nullptr};

BOOL WINAPI OnConsoleControl(DWORD /*kind*/) {
    CancelWatch::Watcher* watcher = activeWatcher.load();
    if (watcher == nullptr) return FALSE;
    if (watcher->requested->exchange(true)) {
        // Asked twice: the outputs' temporary files and the event go, then
        // the process ends at once.
        RemoveTrackedFiles();
        platform::DestroyNamedEvent(watcher->event, watcher->eventName);
        ExitProcess(static_cast<UINT>(watcher->abruptExitStatus));
    }
    watcher->event = platform::CreateNamedEvent(watcher->eventName);
    if (watcher->event != nullptr) platform::SignalNamedEvent(watcher->event);
    return TRUE;
}

}  // namespace

CancelWatch::CancelWatch(int abruptExitStatus) : watcher_(std::make_unique<Watcher>()) {
    watcher_->requested = &requested_;
    watcher_->abruptExitStatus = abruptExitStatus;
    FormatCancelEventName(watcher_->eventName, platform::CurrentProcessId());
    activeWatcher.store(watcher_.get());
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void CancelWatch::Begin() const {}

CancelWatch::~CancelWatch() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    activeWatcher.store(nullptr);
    if (watcher_->event != nullptr) platform::DestroyNamedEvent(watcher_->event, watcher_->eventName);
}

}  // namespace blankpage::system
