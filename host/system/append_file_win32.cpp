// AppendFile on Windows: a handle that shares reading only (so no other
// process can write the file while it is open), writes at the end of the
// file, SetEndOfFile, FlushFileBuffers and MoveFileExA.
#include "host/system/append_file.h"

#include <windows.h>

namespace blankpage::system {

struct AppendFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

std::string Failure(const char* what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; }

HANDLE OpenShared(const std::string& path, bool* inUse, std::string* error) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *inUse = GetLastError() == ERROR_SHARING_VIOLATION;
        *error = *inUse ? std::string("another process has it open") : Failure("cannot open it");
    }
    return file;
}

}  // namespace

AppendFile::AppendFile(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

AppendFile::~AppendFile() {
    if (handle_ != nullptr && handle_->file != INVALID_HANDLE_VALUE) CloseHandle(handle_->file);
}

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, bool* inUse, std::string* error) {
    *inUse = false;
    auto handle = std::make_unique<Handle>();
    handle->file = OpenShared(path, inUse, error);
    if (handle->file == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<AppendFile>(new AppendFile(path, std::move(handle)));
}

bool AppendFile::Read(std::uint64_t offset, char* buffer, std::size_t size, std::size_t* got, std::string* error) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (ReadFile(handle_->file, buffer, wanted, &read, &at) == 0) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            *got = 0;
            return true;
        }
        *error = Failure("cannot read it");
        return false;
    }
    *got = read;
    return true;
}

bool AppendFile::Truncate(std::uint64_t size, std::string* error) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (SetFilePointerEx(handle_->file, at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(handle_->file) != 0) return true;
    *error = Failure("cannot cut it short");
    return false;
}

bool AppendFile::Append(const std::string& bytes, std::string* error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // An offset of all ones writes at the end of the file.
        OVERLAPPED atEnd{};
        atEnd.Offset = 0xFFFFFFFFu;
        atEnd.OffsetHigh = 0xFFFFFFFFu;
        const std::size_t left = bytes.size() - done;
        const DWORD wanted = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (WriteFile(handle_->file, bytes.data() + done, wanted, &wrote, &atEnd) == 0 || wrote == 0) {
            *error = Failure("cannot write it");
            return false;
        }
        done += wrote;
    }
    return true;
}

bool AppendFile::Sync(std::string* error) {
    if (FlushFileBuffers(handle_->file) != 0) return true;
    *error = Failure("cannot flush it to disk");
    return false;
}

bool AppendFile::Replace(const std::string& from, bool* inUse, std::string* error) {
    // An open file cannot be replaced: closed first, then opened again.
    *inUse = false;
    CloseHandle(handle_->file);
    handle_->file = INVALID_HANDLE_VALUE;
    if (MoveFileExA(from.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        *error = Failure("cannot move the new file into place");
        return false;
    }
    handle_->file = OpenShared(path_, inUse, error);
    return handle_->file != INVALID_HANDLE_VALUE;
}

}  // namespace blankpage::system
