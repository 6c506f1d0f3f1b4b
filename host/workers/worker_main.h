// A worker process of a run in several processes (--jobs): blankpage
// started by the run in its hidden worker mode, with its own module and
// engine state. It takes the run's plan, then tasks, from its socket,
// judges them as a run of one process does (PageJudge), and sends back
// every page, judged or not, in the order given.
//
//   kWorkerModeArgument   the first argument that starts worker mode
//   WorkerArguments       the command line that starts a worker
//   RunWorker             worker mode; its outcome, for the process's exit status
#pragma once

#include "host/page/status.h"
#include "host/system/host_system.h"

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::workers {

constexpr const char* kWorkerModeArgument = "--worker-process";

// The arguments (argv[0] included) of a worker: its budget slot (below
// SharedBudgetBlock::kSlots) and whether it is the run's first worker
// (whose engine script's start-up lines are shown; the others' are
// dropped). Everything else it learns from the plan on its socket.
std::vector<std::string> WorkerArguments(std::uint32_t slot, bool first);

// Worker mode: arguments are those after kWorkerModeArgument. Its socket is
// at system::kWorkerChannelDescriptor, the shared budget at
// kWorkerSharedDescriptor; the first frame on the socket is the run's plan.
// Ok when every task was answered; Cancelled; Usage when it was not
// started by the run; Setup when it could not start (after a Failed frame
// when it could still send one); Results when the run is gone. hostVersion:
// what the engine script is told.
page::Status RunWorker(const std::vector<std::string>& arguments, const std::string& hostVersion,
                       const system::CancelWatch& cancel);

}  // namespace blankpage::workers
