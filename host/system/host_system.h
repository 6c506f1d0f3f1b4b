// The operating-system services of the reference host, behind one small
// interface: host_system_posix.cpp or host_system_win32.cpp is built.
//
//   LoadSharedLibrary / FindSymbol / CloseSharedLibrary   the module, at run time
//   ExecutableDirectory                                   where blankpage itself lies
//   FolderOf / NameOf                                     the two parts of a path
//   CreateOwnFile / CloseDescriptor / StreamOfDescriptor  files of tests and tools, by descriptor
//   OpenForReading / ReadDescriptorAt / OpenFileLimit     reading by offset (input_file.h)
//   IdentityOf / SameFile / IsRegularFile                 comparing and checking paths
//   ResolvedPath                                          where a name lands: its folder's real path and the name
//   EntryExists / IsSymbolicLink                          names, links included
//   TrackTemporaryFile / ForgetTemporaryFile              files an abrupt end removes (temporary_files.cpp;
//                                                         the temporary files themselves: temporary_file.h)
//   StandardErrorIsTerminal                               whether to draw a progress line
//   GuardStandardStreams                                  closed stdin/stdout/stderr stay unusable
//   StdoutRedirect                                        route stdout elsewhere for a while
//   KeepPageBuffersMapped                                 let the C heap reuse page-sized blocks
//   UsableCores                                           the cores this process may run on
//   CancelWatch                                           Ctrl-C, SIGTERM, SIGHUP, SIGPIPE to the cancellation event
#pragma once

#include "host/page/status.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace blankpage::system {

// An opaque handle of a loaded shared library; null means none.
using LibraryHandle = void*;

// Loads the shared library at path (dlopen / LoadLibraryA): its handle, or
// a Setup failure with the loader's words when it cannot be loaded.
page::Result<LibraryHandle> LoadSharedLibrary(const std::string& path);
// The address of the exported symbol name, or null.
void* FindSymbol(LibraryHandle library, const char* name);
void CloseSharedLibrary(LibraryHandle library);

// The folder holding the running executable, without a trailing separator;
// empty when it cannot be found.
std::string ExecutableDirectory();

// The folder part of path ("" for the current folder, "/" for the root) and
// the name after it. A backslash separates folders on Windows only
// (elsewhere it is a character of a name).
inline std::size_t LastSeparator(const std::string& path) {
#if defined(_WIN32)
    return path.find_last_of("/\\");
#else
    return path.rfind('/');
#endif
}
inline std::string FolderOf(const std::string& path) {
    const std::size_t slash = LastSeparator(path);
    if (slash == std::string::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}
inline std::string NameOf(const std::string& path) {
    const std::size_t slash = LastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether path names an existing regular file.
bool IsRegularFile(const std::string& path);
// Creates (or empties) a file of one's own at path for writing, for tests
// and tools that name the file they write: its descriptor, which the
// caller closes (CloseDescriptor), or an Output failure (the system's
// words). Outputs are written through their temporary file instead
// (temporary_file.h).
page::Result<int> CreateOwnFile(const std::string& path);
// Closes fd (a C runtime descriptor on Windows).
void CloseDescriptor(int fd);
// A stdio stream over fd in mode ("wb"), which then owns it; null (errno
// set) when none can be made, fd still the caller's.
std::FILE* StreamOfDescriptor(int fd, const char* mode);

// Opens the file at path for reading: its descriptor (closed with
// CloseDescriptor) and, in *identity, what it is; an Input failure (the
// system's words) when it cannot be opened or is a folder.
page::Result<int> OpenForReading(const std::string& path, struct FileIdentity* identity);
// Reads up to size bytes at offset of fd: the count (0 at the end); an
// Input failure (the system's words) on a read error.
page::Result<std::size_t> ReadDescriptorAt(int fd, std::uint64_t offset, char* buffer, std::size_t size);
// How many files this process may hold open (its soft limit; 512 where
// there is no such limit).
std::uint64_t OpenFileLimit();

// Whether a file or folder exists at path (a symbolic link is followed).
bool PathExists(const std::string& path);
// Whether the name path is taken by anything, a symbolic link included
// (followed or not: a dangling link counts).
bool EntryExists(const std::string& path);
// Whether path is itself a symbolic link (a reparse point on Windows).
bool IsSymbolicLink(const std::string& path);
// The identity of an existing file: its device and inode (volume serial
// and file index on Windows), with its size and modification time.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    std::uint64_t sizeBytes = 0;
    std::int64_t modifiedNs = 0;  // nanoseconds since 1970 (as precise as the file system keeps it)

    bool SameFileAs(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool Unchanged(const FileIdentity& other) const {
        return SameFileAs(other) && sizeBytes == other.sizeBytes && modifiedNs == other.modifiedNs;
    }
};
// The identity of the file at path (a symbolic link followed), or false
// when nothing is there.
bool IdentityOf(const std::string& path, FileIdentity* identity);
// True when both paths name the same existing file (same device and inode,
// or the same file index on Windows).
bool SameFile(const std::string& a, const std::string& b);
// Where a name lands whether or not it exists yet: the real path of its
// folder (links and "..", "." resolved, realpath) joined with its last
// component; "" when the folder does not exist. "d/../out.tif" and
// "out.tif" give the same.
std::string ResolvedPath(const std::string& path);

bool StandardErrorIsTerminal();

// Call first in main. A standard stream the process was started without
// (its descriptor closed) gets /dev/null opened the other way round, so
// that its number is never reused by a file the host opens (results would
// land in an output) and every use of it still fails. Nothing on Windows.
void GuardStandardStreams();
class Folder;  // temporary_file.h

// The outputs' temporary files, for the one end that runs no destructor:
// the second request to stop (CancelWatch) removes every tracked file
// before the process ends. A file is a name in folder, which must stay
// open while it is tracked. Tracking a name twice keeps it once. Safe to
// call from any thread.
void TrackTemporaryFile(const Folder& folder, const std::string& name);
// Stops tracking name (it was committed or removed); unknown names are ignored.
void ForgetTemporaryFile(const Folder& folder, const std::string& name);
// Removes every tracked file now and forgets them; for CancelWatch.
void RemoveTrackedFiles();

// Page buffers (several MiB each, one or two per page) are taken and given
// back for every page. By default glibc maps each such block anew and
// unmaps it when freed, so every page pays for fresh zeroed memory; this
// raises the mapping and trimming thresholds so the heap keeps and reuses
// them. Blocks above glibc's largest threshold (32 MiB: 600-dpi gray and
// colour pages) are mapped by glibc; the platform layer's AllocBuffer keeps
// the last one freed for the next page and advises them for huge pages.
// Nothing on other C libraries.
void KeepPageBuffersMapped();

// The processors this process may run on: its affinity mask (taskset,
// cgroups' cpusets, a scheduler's allocation), not the machine's count, and
// no more than its control group's CPU quota grants (cpu_quota.h); at least 1.
unsigned UsableCores();

// While alive, the process's standard output goes to standard error, or is
// dropped when discard is true. Flushes stdout on both ends.
class StdoutRedirect {
public:
    explicit StdoutRedirect(bool discard);
    ~StdoutRedirect();
    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;

private:
    int savedStdout_ = -1;
};

// Turns the user's request to stop (Ctrl-C, SIGTERM, SIGHUP, or a SIGPIPE
// sent to the process; Ctrl-C, Ctrl-Break or closing the console on
// Windows) into the engine's cancellation event: on the first request a
// watcher creates the event of this process and signals it, so the
// module's next probe gives up, and Requested() turns true. Until then no
// event exists, so the module's probes cost nothing. A second request
// removes the tracked temporary files and the event and ends the process
// at once with the exit status its owner gave (cli's for a cancelled run).
//
// On POSIX the four signals stay blocked in every thread. A SIGPIPE that a
// write raises belongs to the writing thread and stays pending there, so
// the write fails with EPIPE, which its caller reports; it never ends the
// process and is no request to stop.
class CancelWatch {
public:
    // Starts watching; abruptExitStatus: the status of the abrupt end after a
    // second request. On POSIX, call it before any other thread starts, so
    // that every thread keeps the signals blocked; the signals wait, blocked,
    // until Begin.
    explicit CancelWatch(int abruptExitStatus);
    // Starts the thread that takes the signals (POSIX; nothing elsewhere),
    // once: a program that only prints its version never starts it. A
    // request made before waits for it. Call it before starting any other
    // thread or anything that may wait long.
    void Begin() const;
    // Stops watching and removes the event if one was created.
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

    // True once a request to stop arrived.
    bool Requested() const { return requested_.load(); }

    struct Watcher;

private:
    mutable std::atomic<bool> requested_{false};  // set by the watcher, which Begin starts
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace blankpage::system
