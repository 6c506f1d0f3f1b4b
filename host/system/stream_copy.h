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
// any input file does, so the memory budget does not count it and no size
// limit bounds it: it holds what a file named on the command line would,
// and decoding it is bounded as decoding that file is. On Linux it is an
// O_TMPFILE file (else one made by mkstemp and unlinked at once), which
// has no name to leave behind; its path is /proc/PID/fd/N of this process,
// which the worker processes open too. Where /proc is missing, the copy
// keeps its name until the run ends (removed then, and by a second Ctrl-C).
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

class StreamCopy {
public:
    // Copies standard input until its end. An Input failure when it cannot
    // be read or the temporary folder cannot hold the copy.
    static page::Result<std::unique_ptr<StreamCopy>> OfStandardInput();
    // Opens path (waiting for a writer, for a named pipe) and copies what
    // it gives until its end; the same failures.
    static page::Result<std::unique_ptr<StreamCopy>> OfPath(const std::string& path);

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
    static page::Result<std::unique_ptr<StreamCopy>> Copy(int from, const std::string& what);

    int fd_ = -1;
    std::string path_;
    std::string named_;                // the copy's own name when it has one (no /proc), removed at the end
    std::shared_ptr<Folder> namedIn_;  // the folder named_ is in, open while the copy is tracked
    std::uint64_t size_ = 0;
};

}  // namespace blankpage::system
