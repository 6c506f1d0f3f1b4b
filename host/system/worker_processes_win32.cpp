// Worker processes on Windows: not available yet; a run judges in its own
// process (--jobs is taken as 1).
#include "host/system/worker_processes.h"

#include <atomic>

namespace blankpage::system {

// Stubs with the same interface as the POSIX side: calls that would start a worker, share memory
// or set a limit report failure, those that signal or track a process do nothing, and the stop
// flag is the only state kept.
bool WorkerProcessesAvailable() { return false; }

// Create and Attach fail before they map anything, so there is nothing to release.
SharedBlock::~SharedBlock() = default;

namespace {

page::Status Unavailable() {
    return page::Status(page::Failure::Setup, "worker processes are not available on this system");
}

}  // namespace

page::Status SharedBlock::Create(std::size_t) { return Unavailable(); }

page::Status SharedBlock::Attach(int, std::size_t) { return Unavailable(); }

std::string ExecutablePath() { return {}; }

page::Result<WorkerProcess> StartWorkerProcess(const std::string&, const std::vector<std::string>&, int) {
    return Unavailable();
}

void StopProcess(int) {}
void KillProcess(int) {}

std::string ProcessEnd::Describe() const { return "exit code " + std::to_string(exitCode); }

ProcessEnd ReapProcess(int, bool) {
    ProcessEnd end;
    // Set even when wait is false, so a caller polling for the end finishes on its first call.
    end.ended = true;
    return end;
}

void RemoveCancelEventOf(int) {}
void TrackChildProcess(int) {}
void ForgetChildProcess(int) {}
void KillTrackedChildren() {}

namespace {
std::atomic<bool> stopRequested{false};
}  // namespace

void KillAtStopRequest(int) {}
void ForgetAtStopRequest(int) {}
// With no helpers recorded, a request only raises the flag, and nothing here lowers it again.
void KillHelpersAtStopRequest() { stopRequested.store(true); }
bool StopRequested() { return stopRequested.load(); }
bool BecomeHelperProcess(int) { return false; }
bool LimitDataMemory(std::uint64_t) { return false; }
void ExitOnAbortAtTheLimit(int) {}

}  // namespace blankpage::system
