// The run's plan made from the command line: every option read here, once,
// into the parts the layers read (batch/run_plan.h); no stage of the run
// reads the Options.
//
//   MakeRunPlan     the plan of the parsed options (the inputs as given; CompleteInputs adds the lists')
//   JobsFor         the worker processes a run of so many pages judges in
//   PlanProcesses   the plan's worker processes and decode threads, once the pages are listed
#pragma once

#include "host/batch/run_plan.h"
#include "host/cli/options.h"

#include <cstdint>

namespace blankpage::cli {

// The plan of options. What --explain names is decided here: a name
// ending in .png (any case) is one picture; an existing folder, a name
// ending in a slash, or a name whose last part has no ending (no dot) is a
// folder; any other name (tiles.tif) is Unusable, refused by CheckOutputs
// as a mistyped picture name. The script's text is left for the run to
// read (plan.script.path names it).
batch::RunPlan MakeRunPlan(const Options& options);

// The worker processes a run of pages judges in: --jobs when given; else
// 1 with a user's engine script (it may depend on the order of the
// pages), else the cores the process may use (usableCores), at most one per
// kPixelBytesPerDefaultJob of the bytes of pixels to judge
// (PageTasks::PixelBytesToJudge) and one per kPagesPerDefaultJob pages, so
// that a small run stays in one process and 20 1-bit pages at 600 dpi take
// 2 workers where 20 colour ones take 5 (each with decoding threads).
unsigned JobsFor(const batch::RunPlan& plan, unsigned usableCores, std::uint64_t pages, std::uint64_t pixelBytes);

// Sets plan->processes' workers and decode threads for a run of pages
// whose pixels are pixelBytes (PageTasks::PixelBytesToJudge) on
// usableCores: JobsFor's workers when worker processes can be started here
// (workersAvailable), never more than there are pages; 1 otherwise.
void PlanProcesses(batch::RunPlan* plan, unsigned usableCores, std::uint64_t pages, std::uint64_t pixelBytes,
                   bool workersAvailable);

}  // namespace blankpage::cli
