// A log file that lines are appended to whole, so that a run killed at any
// moment leaves at most its last line cut short: every Append is a single
// write at the end of the file (O_APPEND), and while it is open the file is
// locked against other runs (flock; on Windows a handle that shares no
// writing). append_file_posix.cpp or append_file_win32.cpp is built.
//
//   AppendFile::Open      open or create the file (a regular file only), and lock it
//   AppendFile::SizeAtOpen  its size when opened: where reading it back ends
//   AppendFile::Read      bytes from an offset, to read the file back
//   AppendFile::Truncate  cut the file to a size
//   AppendFile::Append    bytes at the end, in one write
//   AppendFile::Sync      the file's data through to the disk
//   AppendFile::Replace   a new file moved into its place, locked before it takes the name
//   AppendFile::Path      where it is, links resolved
#pragma once

#include "host/page/status.h"
#include "host/system/temporary_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace blankpage::system {

class AppendFile {
public:
    // Opens path for reading and appending (a symbolic link to an existing
    // file is followed), creating it (permissions 0666 less the umask) when
    // missing, never through a link, and locks it. A Setup failure (the
    // system's words) when it cannot be opened, is anything but a regular
    // file (a device, a pipe, a folder: "not a regular file") or a link to a
    // missing file; Locked when another process holds its lock. Opening
    // never waits on a device or pipe.
    static page::Result<std::unique_ptr<AppendFile>> Open(const std::string& path);
    // The file's size in bytes when it was opened (or last replaced).
    std::uint64_t SizeAtOpen() const { return sizeAtOpen_; }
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
    // Moves the complete file written to replacement (a temporary file in
    // this file's folder, FolderOf(Path())) onto this file's name,
    // atomically, with this file's permissions, and goes on with it: on
    // POSIX it is locked before it takes the name and it stays open (never
    // opened again by name). On failure (Output) this file is kept as it
    // was and the replacement goes with its object.
    page::Status Replace(std::unique_ptr<TemporaryFile> replacement);
    // The file's path: as given to Open, with symbolic links resolved on POSIX.
    const std::string& Path() const { return path_; }

    struct Handle;

private:
    AppendFile(std::string path, std::unique_ptr<Handle> handle);

    std::string path_;
    std::unique_ptr<Handle> handle_;
    std::uint64_t sizeAtOpen_ = 0;
};

}  // namespace blankpage::system
