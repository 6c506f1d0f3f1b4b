// Inputs that can be read only once (standard input, a pipe, a character
// device), copied whole into an anonymous temporary file, so that they are
// read as files are: opened again by path, by several decode threads and by
// the worker processes of --jobs.
//
//   EntryKindOf             what a path names: a regular file, a folder, a stream, a terminal...
//   StandardInputKind       the same of standard input
//   NamesOwnDescriptor      whether a path names one of this process's descriptors (/dev/stdin, /dev/fd/N)
//   StreamCopy              a stream's bytes, copied to its end; Path() opens the copy
//
// The copy lives in the temporary folder ($TMPDIR, else /tmp), on disk as
// any input file does, so the memory budget does not count it; decoding it
// is bounded as decoding a file is. A stream longer than
// kLargestStreamCopyBytes (16 GiB, more than any batch of scans a pipe
// carries, so that `yes | blankpage -` cannot fill the folder) is that
// input's error. The copy waits for bytes in poll() a tenth of a second at
// a time and ends at the first request to stop (StopRequested): a pipe that
// never ends or a named pipe nobody writes holds no run. On Linux it is an
// O_TMPFILE file, which has no name to leave behind; its path is
// /proc/PID/fd/N of this process, which the worker processes open too.
// Where the file system has no O_TMPFILE or /proc is missing, the copy is a
// temporary of the host's kind (TemporaryFile, ".blankpage-..."), readable
// by its owner only, named until the run ends (removed then, by a second
// Ctrl-C, and by the next run in the folder after a kill -9).
#pragma once

#include "host/page/status.h"
#include "host/system/temporary_file.h"

#include <cstdint>
#include <memory>
#include <string>

namespace blankpage::system {

enum class EntryKind {
    Missing,      // nothing is there (or it cannot be looked at)
    RegularFile,  // read as it is
    Folder,       // its files are the inputs
    Stream,       // a pipe, a socket or a character device: read once, copied
    Terminal,     // a terminal: nothing to copy, a person would be typing
    Other,        // a block device and the like: no scan
};

// What path names, a symbolic link followed.
EntryKind EntryKindOf(const std::string& path);
// What standard input is.
EntryKind StandardInputKind();

// Whether path names one of this process's own descriptors (/dev/stdin,
// /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N of this process): another
// process opening it would open its own, so it is copied like a stream.
bool NamesOwnDescriptor(const std::string& path);

// The most bytes a stream's copy holds.
constexpr std::uint64_t kLargestStreamCopyBytes = std::uint64_t{16} << 30;

struct StreamCopyRules {
    std::uint64_t maxBytes = kLargestStreamCopyBytes;  // a longer stream is its input's error
    // A named copy even where an anonymous one can be made, as where the
    // file system has no O_TMPFILE or /proc is missing (for the tests).
    bool named = false;
};

class StreamCopy {
public:
    // Copies standard input until its end. An Input failure when it cannot
    // be read or is longer than rules.maxBytes; an Output failure (a
    // temporary one: disk full, I/O error) when the temporary folder cannot
    // hold the copy; Cancelled at a request to stop (StopRequested).
    static page::Result<std::unique_ptr<StreamCopy>> OfStandardInput(const StreamCopyRules& rules = {});
    // Opens path (a named pipe without waiting for a writer) and copies
    // what it gives until its end; the same failures.
    static page::Result<std::unique_ptr<StreamCopy>> OfPath(const std::string& path, const StreamCopyRules& rules = {});

    // Closes the copy; a named one is removed.
    ~StreamCopy();
    StreamCopy(const StreamCopy&) = delete;
    StreamCopy& operator=(const StreamCopy&) = delete;

    // Where the copy is opened, by this process and its children.
    const std::string& Path() const { return path_; }
    // Bytes copied.
    std::uint64_t Size() const { return size_; }

private:
    StreamCopy() = default;
    static page::Result<std::unique_ptr<StreamCopy>> Copy(int from, const std::string& what,
                                                          const StreamCopyRules& rules);

    int fd_ = -1;  // the copy's descriptor (named_'s own when named)
    std::string path_;
    std::unique_ptr<TemporaryFile> named_;  // the copy when it has a name, removed at the end
    std::uint64_t size_ = 0;
};

}  // namespace blankpage::system
