// A log file that lines are appended to whole, so that a run killed at any
// moment leaves at most its last line cut short: every Append is a single
// write at the end of the file (O_APPEND), and while it is open the file is
// locked against other runs (flock; on Windows a handle that shares no
// writing). append_file_posix.cpp or append_file_win32.cpp is built.
//
//   AppendFile::Open      open or create the file, and lock it
//   AppendFile::Read      bytes from an offset, to read the file back
//   AppendFile::Truncate  cut the file to a size
//   AppendFile::Append    bytes at the end, in one write
//   AppendFile::Sync      the file's data through to the disk
//   AppendFile::Replace   another file moved into its place, still locked
//   AppendFile::Path      where it is, links resolved
#pragma once

#include "host/page/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace blankpage::system {

class AppendFile {
public:
    // Opens path for reading and appending, creating it (permissions 0666
    // less the umask) when missing, and locks it. A Setup failure (the
    // system's words) when it cannot be opened, Locked when another process
    // holds its lock.
    static page::Result<std::unique_ptr<AppendFile>> Open(const std::string& path);
    // Closes the file, which releases the lock.
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Reads up to size bytes from offset (bytes from the start) into
    // buffer: the bytes read, 0 at the end of the file, or an Input failure
    // (the system's words) on a read error.
    page::Result<std::size_t> Read(std::uint64_t offset, char* buffer, std::size_t size);
    // Cuts the file to size bytes; an Output failure when it cannot.
    page::Status Truncate(std::uint64_t size);
    // Writes bytes at the end of the file in one write (a write the system
    // cuts short is continued at once). An Output failure when not all of
    // them could be written (a full disk...).
    page::Status Append(const std::string& bytes);
    // Writes the file's data through to the disk (fsync); an Output failure
    // when it cannot.
    page::Status Sync();
    // Moves the complete file at from onto this file's path, atomically,
    // and goes on with it, locked as this one was (on POSIX this one's lock
    // is held until the new file's is taken). On failure (Output; Locked
    // when another process took the new file's lock first) this object is
    // unusable.
    page::Status Replace(const std::string& from);
    // The file's path: as given to Open, with symbolic links resolved on POSIX.
    const std::string& Path() const { return path_; }

    struct Handle;

private:
    AppendFile(std::string path, std::unique_ptr<Handle> handle);

    std::string path_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace blankpage::system
