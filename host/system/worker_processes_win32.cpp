// Worker processes on Windows: not available yet; a run judges in its own
// process (--jobs is taken as 1).
#include "host/system/worker_processes.h"

namespace blankpage::system {

bool WorkerProcessesAvailable() { return false; }

SharedBlock::~SharedBlock() = default;

bool SharedBlock::Create(std::size_t, std::string* error) {
    *error = "worker processes are not available on this system";
    return false;
}

bool SharedBlock::Attach(int, std::size_t, std::string* error) {
    *error = "worker processes are not available on this system";
    return false;
}

std::string ExecutablePath() { return {}; }

bool StartWorkerProcess(const std::string&, const std::vector<std::string>&, int, WorkerProcess*, std::string* error) {
    *error = "worker processes are not available on this system";
    return false;
}

void StopProcess(int) {}
void KillProcess(int) {}

std::string ProcessEnd::Describe() const { return "exit code " + std::to_string(exitCode); }

ProcessEnd ReapProcess(int, bool) {
    ProcessEnd end;
    end.ended = true;
    return end;
}

void RemoveCancelEventOf(int) {}
void TrackChildProcess(int) {}
void ForgetChildProcess(int) {}
void KillTrackedChildren() {}

}  // namespace blankpage::system
