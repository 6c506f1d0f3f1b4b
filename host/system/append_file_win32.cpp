// AppendFile on Windows: a handle that shares reading only (so no other
// process can write the file while it is open), writes at the end of the
// file, SetEndOfFile, FlushFileBuffers, and a TemporaryFile moved onto it.
#include "host/system/append_file.h"

#include "host/system/host_system.h"

#include <windows.h>

namespace blankpage::system {

// CreateFileA reports failure with INVALID_HANDLE_VALUE, not null, so that value stands for no
// open file here.
struct AppendFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

// The last call's failure: what failed, and the system's error code.
page::Status LastError(page::Failure kind, const char* what) {
    return page::Status(kind, std::string(what) + " (error " + std::to_string(GetLastError()) + ")");
}

// Opens path shared for reading only: its handle, or a Setup failure
// (Locked when another process has it open).
page::Result<HANDLE> OpenShared(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() == ERROR_SHARING_VIOLATION)
        return page::Status(page::Failure::Locked, "another process has it open");
    return LastError(page::Failure::Setup, "cannot open it");
}

}  // namespace

AppendFile::AppendFile(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

AppendFile::~AppendFile() {
    if (handle_ != nullptr && handle_->file != INVALID_HANDLE_VALUE) CloseHandle(handle_->file);
}

page::Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::string& path) {
    page::Result<HANDLE> opened = OpenShared(path);
    if (!opened.ok()) return std::move(opened).status();
    auto handle = std::make_unique<Handle>();
    handle->file = opened.value();
    if (GetFileType(handle->file) != FILE_TYPE_DISK) {
        CloseHandle(handle->file);
        return page::Status(page::Failure::Setup, "not a regular file");
    }
    std::unique_ptr<AppendFile> file(new AppendFile(path, std::move(handle)));
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file->handle_->file, &size) != 0) file->sizeAtOpen_ = static_cast<std::uint64_t>(size.QuadPart);
    return file;
}

page::Result<std::size_t> AppendFile::Read(std::uint64_t offset, char* buffer, std::size_t size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (ReadFile(handle_->file, buffer, wanted, &read, &at) == 0) {
        if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
        return LastError(page::Failure::Input, "cannot read it");
    }
    return static_cast<std::size_t>(read);
}

page::Status AppendFile::Truncate(std::uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (SetFilePointerEx(handle_->file, at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(handle_->file) != 0) return {};
    return LastError(page::Failure::Output, "cannot cut it short");
}

page::Status AppendFile::Append(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // An offset of all ones writes at the end of the file.
        OVERLAPPED atEnd{};
        atEnd.Offset = 0xFFFFFFFFu;
        atEnd.OffsetHigh = 0xFFFFFFFFu;
        const std::size_t left = bytes.size() - done;
        const DWORD wanted = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (WriteFile(handle_->file, bytes.data() + done, wanted, &wrote, &atEnd) == 0 || wrote == 0)
            return LastError(page::Failure::Output, "cannot write it");
        done += wrote;
    }
    return {};
}

page::Status AppendFile::Sync() {
    if (FlushFileBuffers(handle_->file) != 0) return {};
    return LastError(page::Failure::Output, "cannot flush it to disk");
}

page::Status AppendFile::Replace(std::unique_ptr<TemporaryFile> replacement) {
    page::Status ready = replacement->Sync();
    if (!ready.ok()) return ready;
    // An open file cannot be replaced: closed first, then opened again.
    CloseHandle(handle_->file);
    handle_->file = INVALID_HANDLE_VALUE;
    page::Status moved = replacement->MoveTo(NameOf(path_), true);
    page::Result<HANDLE> opened = OpenShared(path_);
    if (opened.ok()) handle_->file = opened.value();
    if (!moved.ok()) return moved;
    if (opened.ok()) {
        LARGE_INTEGER size{};
        if (GetFileSizeEx(handle_->file, &size) != 0) sizeAtOpen_ = static_cast<std::uint64_t>(size.QuadPart);
    }
    return std::move(opened).status();
}

}  // namespace blankpage::system
