// One run of blankpage over its input files: every page decoded, handed to
// the engine script, reported, and written to the output files asked for.
//
//   RunBatch   the whole run; returns the exit code
#pragma once

#include "host/cli/options.h"
#include "host/engine/module_loader.h"
#include "host/engine/script_host.h"
#include "host/run/console.h"
#include "host/run/page_source.h"
#include "host/system/host_system.h"

// Exit codes.
constexpr int kExitJudged = 0;       // every file was judged
constexpr int kExitReadFailure = 1;  // some file or page could not be read, an output not written, or
                                     // the results could not be written to standard output
constexpr int kExitUsage = 2;        // usage error, or nothing could start (module, script, output folder)
constexpr int kExitCancelled = 130;  // stopped by Ctrl-C or SIGTERM

// Checks the output paths before anything is read: none may name an input
// file, the engine script, the module or another output; each name must
// end in an ending its output's format has (OutputFormatFromName); none may
// be taken (a dangling symbolic link included) unless force is set, and
// then only by a regular file or a symbolic link. Returns "" or the usage
// error.
std::string CheckOutputs(const Options& options);

// Runs the batch over the pages of source (made from options.inputs). The
// outputs are written to temporary files and moved into place only at the
// end of a run that was not cancelled and whose results could all be
// written to standard output. When some page is in no output (it could not
// be read, its script failed, ...) the page outputs are not written unless
// options.skipUnreadable is set; the summary names those pages either way.
int RunBatch(const Options& options, PageSource& source, ScriptHost& host, const LoadedModule& module,
             const host_system::CancelWatch& cancel, Console& console);
