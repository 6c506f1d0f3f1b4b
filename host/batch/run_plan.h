// The plan of a run: everything the command line asked for, made once when
// the run starts (host/cli/make_run_plan.h) and read by every stage of the
// run and by every worker process, which receives it over its socket. Each
// layer defines the part it reads; this is the whole of it.
//
//   InputPlan     the input files, their lists and shard, the --resume log
//   DecodePlan    the limits pages are decoded under, the decoders' memory
//   ProcessPlan   the worker processes and decode threads of the run
//   RunPlan       the whole plan
//   EncodeWorkerPlan / DecodeWorkerPlan   the plan as a worker process receives it (CBOR)
#pragma once

#include "host/batch/input_list.h"
#include "host/judge/judge_plan.h"
#include "host/page/scan_page.h"
#include "host/render/picture_plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::batch {

struct InputPlan {
    std::vector<std::string> inputs;     // the command line's, then (CompleteInputs) the lists', of the shard
    std::vector<std::string> filesFrom;  // --files-from: lists of paths, one per line ("-": standard input)
    Shard shard;                         // --shard K/N: only the inputs of shard K; count 0: all
    std::string resume;                  // --resume: the JSON Lines of earlier runs; "" for none
    double lockTimeoutSeconds = 0;       // --lock-timeout: how long a log another run holds is waited for
    bool recursive = false;              // --recursive: the files of folders' subfolders too
    std::string decisions;               // --decisions: the verdicts to write the outputs from; "" for none
    // Each input's SHA-256 is made once it is listed, on the list's own
    // thread (FileFacts::Sha256): for JSON records, --report's decisions,
    // --resume and --decisions.
    bool hashContents = false;
};

struct DecodePlan {
    page::DecodeLimits limits;  // --dpi, --max-pixels, --page-timeout; JPEG bytes kept for a PDF output; the drawer
    std::uint64_t maxMemoryBytes = 0;  // --max-memory: what all decoders may hold at once
};

// Set in two steps: jobsAsked from the command line, the rest once the
// pages of the run are listed (cli::PlanProcesses).
struct ProcessPlan {
    unsigned jobsAsked = 0;            // --jobs; 0: not given
    unsigned workers = 1;              // worker processes that judge; 1: this process judges
    unsigned decodeThreads = 0;        // of a run judged in this process (0: Next decodes)
    unsigned workerDecodeThreads = 1;  // of each worker process, 1 to 4
};

struct RunPlan {
    InputPlan inputs;
    judge::JudgePlan judge;        // the result lines, the routes, what is analysed and drawn, preparation
    judge::ScriptPlan script;      // the engine script, the module, the script's limits
    render::PicturePlan pictures;  // the pictures' scale, the report
    DecodePlan decode;
    ProcessPlan processes;
    bool quiet = false;           // -q: no progress line
    bool announceModule = false;  // --verbose without -q: the module's registration line on standard error
    bool progress = false;        // a progress line on standard error: it is a terminal, and no -q
    bool force = false;           // -f: outputs replace the files they name
    bool skipUnreadable = false;  // --skip-unreadable: page outputs are written without the unreadable pages
    bool statusVerdict = false;   // --status: a page with content is the outcome too (HasContent)
    // A page output goes to standard output ("-"): the result lines go to
    // standard error instead.
    bool resultsOnStandardError = false;
};

// The CBOR bytes of plan as a worker process needs it: all but the inputs
// (a worker is given its pages one by one).
std::string EncodeWorkerPlan(const RunPlan& plan);
// plan from EncodeWorkerPlan's bytes (inputs left empty); a Setup failure
// (the worker cannot start) when they are not such bytes.
page::Status DecodeWorkerPlan(const std::string& bytes, RunPlan* plan);

}  // namespace blankpage::batch
