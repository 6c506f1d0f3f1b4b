// One run of blankpage over its input files in this process: every page
// decoded, handed to the engine script, reported, and written to the
// output files asked for. (A run in worker processes: worker_pool.h.)
//
//   CheckOutputs   the output names, before anything is read
//   RunBatch       the whole run in this process; its outcome
//   RunDecided     a run of --decisions: every page's verdict decided, none judged
#pragma once

#include "host/batch/console.h"
#include "host/batch/decisions.h"
#include "host/batch/page_source.h"
#include "host/batch/run_books.h"
#include "host/batch/run_plan.h"
#include "host/judge/page_judge.h"
#include "host/system/host_system.h"

namespace blankpage::batch {

// Checks the output paths before anything is read: none may be an input
// file, the engine script, the module, the --resume log, a --files-from
// list or another output, one file being another when both exist and have
// the same device and inode, or when their names land in the same place
// (the real path of the folder and the name: "d/../out.tif" is
// "out.tif"), which holds for an output not made yet; each name must end
// in an ending its output's format has (OutputFormatFromName), and its
// folder must exist; none may be taken (a dangling symbolic link included)
// unless force is set, and then only by a regular file or a symbolic link.
// A Usage failure (the first found), else OutputTaken for a name taken
// without force.
page::Status CheckOutputs(const RunPlan& plan);

// Runs the batch over the pages of source: each judged by judge on this
// thread, the one picture of --explain OUT.png drawn (at plan's scale,
// analyze: the module's full analysis), and taken by books (Start already
// called) in order, which draw the other pictures on background jobs. The
// outputs are written to temporary files and moved into place only at the
// end of a run that was not cancelled and whose results could all be
// written to standard output (RunBooks::Finish). The run's outcome
// (RunBooks::Finish).
page::Status RunBatch(const RunPlan& plan, KtoAnalyzePageTilesFunction analyze, PageSource& source,
                      judge::PageJudge& judge, RunBooks& books, const system::CancelWatch& cancel, Console& console);

// Runs the batch over the pages of source as RunBatch does, each page's
// verdict taken from decisions (Check found them complete) instead of
// judged: no module, no script. The run's outcome (RunBooks::Finish).
page::Status RunDecided(const RunPlan& plan, const Decisions& decisions, PageSource& source, RunBooks& books,
                        const system::CancelWatch& cancel, Console& console);

}  // namespace blankpage::batch
