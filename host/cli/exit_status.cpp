// ExitStatusOf: one row per kind of failure; a kind of its own gets a status
// of its own by its row alone.
#include "host/cli/exit_status.h"

namespace blankpage::cli {

namespace {

constexpr int kJudged = 0;  // every page was judged

struct ExitRow {
    page::Failure kind;
    int status;
};

constexpr ExitRow kExitStatuses[] = {
    {page::Failure::Usage, 2},           // the command line asks for what cannot be done
    {page::Failure::OutputTaken, 2},     // an output's name is taken without --force
    {page::Failure::ListUnreadable, 2},  // a --files-from list could not be read
    {page::Failure::Setup, 2},           // the module, the script, an output or the workers could not be set up
    {page::Failure::Locked, 2},          // the --resume log is held by another run
    {page::Failure::Input, 1},           // a page or file could not be read or judged
    {page::Failure::OutOfMemory, 1},     // memory ran out
    {page::Failure::Output, 1},          // an output, a picture, the report or the --resume log could not be written
    {page::Failure::Results, 1},         // the results could not be written to standard output
    {page::Failure::Cancelled, 130},     // Ctrl-C or SIGTERM
    {page::Failure::Incomplete, 7},      // --join: shards not finished yet; run them again, then the join
};

static_assert(sizeof kExitStatuses / sizeof kExitStatuses[0] == static_cast<int>(page::kLastFailure) + 1,
              "every kind of failure has its exit status");

}  // namespace

int ExitStatusOf(const page::Status& outcome) {
    if (outcome.ok()) return kJudged;
    for (const ExitRow& row : kExitStatuses)
        if (row.kind == outcome.kind()) return row.status;
    return 1;
}

}  // namespace blankpage::cli
