// Worker processes of blankpage (--jobs): copies of this executable started
// in worker mode, each with a socket to the run and the run's shared
// memory, stopped, reaped and cleaned up after by the run; and the helper
// processes a process starts the same way (the PDF drawer).
//
//   WorkerProcessesAvailable   whether this system has them (POSIX: yes; Windows: not yet)
//   StartFailureOf             a failure to start one: Shortage (retry) or Setup, by the system's error
//   SharedBlock                memory shared with the workers, inherited as a descriptor
//   StartWorkerProcess         start one: its pid and the run's end of its socket
//   StopProcess / KillProcess  SIGTERM (a request to stop) / SIGKILL
//   ReapProcess                its end: exit code or signal, and its peak resident size
//   RemoveCancelEventOf        the cancellation event a process may have left
//   TrackChildProcess          workers a second request to stop kills on its way out
//   KillAtStopRequest          helpers the first request to stop kills at once; StopRequested
//   BecomeHelperProcess        a helper's signals, and its end when its socket closes
//   LimitDataMemory            the most memory this process may allocate
//   ExitOnAbortAtTheLimit      an abort for want of memory ends the process with a status of its own
//
// A worker's standard output is its standard error (results go through its
// socket); it keeps the run's standard error and process group, so Ctrl-C
// at a terminal reaches it too, and it stops with a request to stop when
// the run's process ends abruptly (Linux: the parent-death signal).
#pragma once

#include "host/page/status.h"

#include <cstdint>
#include <cerrno>
#include <string>
#include <vector>

namespace blankpage::system {

bool WorkerProcessesAvailable();

// The kind of a failure to start a worker, its socket or its shared memory
// for the system's error: Shortage (a retry may pass: the scheduler's to
// make) for a lack of processes, descriptors or memory the system may soon
// make good (EAGAIN, ENOMEM, EMFILE, ENFILE, and ENOSPC of a full /dev/shm),
// Setup for anything else.
inline page::Failure StartFailureOf(int error) {
    switch (error) {
        case EAGAIN:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case ENOSPC: return page::Failure::Shortage;
        default: return page::Failure::Setup;
    }
}

// A block of memory shared with worker processes, zero-filled: made by the
// run (Create) and given to each worker as a descriptor (Attach).
class SharedBlock {
public:
    SharedBlock() = default;
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    // bytes of new shared memory; a failure of StartFailureOf's kind when
    // it cannot be made (Setup when the file size limit is too small).
    page::Status Create(std::size_t bytes);
    // The block a worker was given: descriptor fd of bytes; a failure of
    // StartFailureOf's kind when it cannot be mapped.
    page::Status Attach(int fd, std::size_t bytes);
    void* Address() const { return address_; }
    // The descriptor to hand to workers, -1 when none.
    int Descriptor() const { return fd_; }

private:
    void* address_ = nullptr;
    std::size_t bytes_ = 0;
    int fd_ = -1;
};

// Where a started worker's socket and shared block are, in the worker.
constexpr int kWorkerChannelDescriptor = 3;
constexpr int kWorkerSharedDescriptor = 4;

struct WorkerProcess {
    int pid = -1;
    int channel = -1;  // the run's end of the worker's socket (a stream)
};

// Starts executable with arguments (argv[0] included) as a worker: its
// socket at kWorkerChannelDescriptor, sharedFd (when not -1) at
// kWorkerSharedDescriptor, no other descriptor but the standard ones.
// Signals blocked in the calling thread stay blocked in the worker. A
// worker that asks for the parent-death signal (Linux) gets it when the
// calling thread ends: call it from a thread that outlives the worker. The
// worker, or a failure of StartFailureOf's kind when it cannot be started.
page::Result<WorkerProcess> StartWorkerProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                               int sharedFd);

// This executable's path, for StartWorkerProcess; "" when unknown.
std::string ExecutablePath();

void StopProcess(int pid);
void KillProcess(int pid);

struct ProcessEnd {
    bool ended = false;
    int exitCode = -1;       // when it exited
    int signal = 0;          // when a signal ended it
    long peakKilobytes = 0;  // its largest resident size
    // "exit code 3", "killed by signal 9 (Killed)".
    std::string Describe() const;
};

// The end of process pid; with wait false, ended is false while it runs.
ProcessEnd ReapProcess(int pid, bool wait);

// Removes the cancellation event of process pid, should it have left one
// (it was killed after a request to stop).
void RemoveCancelEventOf(int pid);

// Worker processes that a second request to stop (CancelWatch) kills and
// reaps, removing their events, before the run's process ends.
void TrackChildProcess(int pid);
void ForgetChildProcess(int pid);
// Kills, reaps and cleans up after every tracked worker; for CancelWatch.
void KillTrackedChildren();

// Helper processes that the first request to stop kills at once (SIGKILL),
// where workers are asked to stop: a drawer in a library call, which
// nothing else would end. Their owner reaps them.
void KillAtStopRequest(int pid);
void ForgetAtStopRequest(int pid);
// Marks this process as asked to stop and kills the helpers; for CancelWatch.
void KillHelpersAtStopRequest();
// Whether this process was asked to stop (CancelWatch saw a request).
bool StopRequested();

// Call first in a helper process started with StartWorkerProcess, channel
// its socket: the signals its starter blocked are unblocked, SIGINT, SIGHUP
// (which a terminal sends the whole group) and SIGPIPE are ignored, so the
// starter alone decides when it ends, and the process ends at once
// (exit status 0) when the other end of channel closes, the starter gone,
// also while it is busy in a library call (a thread waits for that).
// False when that thread cannot be started.
bool BecomeHelperProcess(int channel);

// Limits the memory this process may allocate (its heap and private
// mappings: RLIMIT_DATA) to bytes, so that an allocation beyond it fails
// instead of growing the process; nothing when the limit in place is lower
// already. False when the system refuses. Nothing (true) under
// AddressSanitizer, whose shadow memory such a limit would count.
bool LimitDataMemory(std::uint64_t bytes);

// Some libraries answer an allocation refused with abort() (Poppler's
// gmalloc, after "Out of memory"). Once this is called, an abort while the
// process's data memory is within an eighth (at least 64 MiB) of the limit
// in place (LimitDataMemory) ends the process with exitStatus instead, so
// that its starter can tell it from a crash; other aborts stay aborts.
// Nothing where no limit holds.
void ExitOnAbortAtTheLimit(int exitStatus);

}  // namespace blankpage::system
