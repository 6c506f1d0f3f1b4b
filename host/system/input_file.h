// An input file read by offset that holds a descriptor only while it is
// in use: of all the InputFiles of the process, at most MostOpenInputFiles()
// keep theirs open, the least recently read one being closed when another
// opens; a closed one opens its path again at its next read and checks that
// it is still the file first opened (device, inode, size, modification
// time). So a run may read thousands of inputs (the pages of every PDF input
// of a PDF output, read again at its end) under the usual limit of open
// files. input_file_posix.cpp or input_file_win32.cpp is built.
//
//   InputFile::Open      open a file, its identity kept
//   InputFile::ReadAt    bytes at an offset (opened again first when it was closed)
//   InputFile::SizeBytes its size when first opened
//   InputFile::Changed   whether a read found it changed
//   MostOpenInputFiles   how many may be open at once
#pragma once

#include "host/page/status.h"
#include "host/system/host_system.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace blankpage::system {

class InputFile {
public:
    // Opens path for reading; an Input failure (the system's words) when it
    // cannot be opened or is a folder.
    static page::Result<std::unique_ptr<InputFile>> Open(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& Path() const { return path_; }
    std::uint64_t SizeBytes() const { return identity_.sizeBytes; }
    // Reads up to size bytes at offset into buffer: the count read (fewer
    // at the end of the file, 0 beyond it). An Input failure (the system's
    // words) on a read error; when the file had to be opened again and is
    // no longer the one first opened, an Input failure saying that it
    // changed during the run. Safe to call from one thread at a time per
    // file; files on several threads need no lock.
    page::Result<std::size_t> ReadAt(std::uint64_t offset, char* buffer, std::size_t size);
    // Whether a read found the file changed (ReadAt fails from then on).
    bool Changed() const { return changed_.load(); }

private:
    InputFile(std::string path, int fd, const FileIdentity& identity);
    // Closes the descriptor, if this thread can take the file now (it is
    // not being read); whether it did. For the least recently read (the
    // pool's, under its lock).
    bool TryClose();
    friend class InputFilePool;

    std::string path_;
    FileIdentity identity_;  // of the file first opened
    std::mutex mutex_;       // guards fd_
    int fd_ = -1;            // -1 while closed
    std::atomic<bool> changed_{false};
};

// How many InputFiles keep a descriptor open at once: a quarter of the
// process's limit of open files, from 4 to 128.
std::size_t MostOpenInputFiles();

namespace testing {
// Sets MostOpenInputFiles() (0: back to the limit's quarter), for tests.
void SetMostOpenInputFiles(std::size_t most);
// How many InputFiles hold a descriptor now.
std::size_t OpenInputFiles();
}  // namespace testing

}  // namespace blankpage::system
