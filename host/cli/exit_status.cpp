// ExitStatusOf: one row per kind of failure, and the order in which the
// statuses win when an outcome carries several kinds; a kind of its own
// gets a status of its own by its row alone.
#include "host/cli/exit_status.h"

namespace blankpage::cli {

namespace {

constexpr int kJudged = 0;  // every page was judged and every output written

struct ExitRow {
    page::Failure kind;
    int status;
};

constexpr ExitRow kExitStatuses[] = {
    {page::Failure::Usage, 2},           // the command line asks for what cannot be done
    {page::Failure::OutputTaken, 4},     // an output's name is taken without --force; nothing was read
    {page::Failure::ListUnreadable, 7},  // a --files-from list could not be read: try again
    {page::Failure::Setup, 2},           // the module, the script, an output or the workers could not be set up
    {page::Failure::Locked, 6},          // the --resume log is held by another run (after --lock-timeout)
    {page::Failure::Input, 1},           // a page or file could not be read or judged (recorded)
    {page::Failure::OutOfMemory, 1},     // memory ran out
    {page::Failure::Output, 7},          // an output, a picture, the report or the --resume log could not be written
    {page::Failure::Results, 7},         // the results could not be written to standard output
    {page::Failure::Cancelled, 130},     // Ctrl-C, SIGTERM, SIGHUP
    {page::Failure::NothingToWrite, 3},  // an output would hold no page: not written, an existing file left as it was
    {page::Failure::HasContent, 5},      // --status: some page has content
    {page::Failure::Incomplete, 7},      // --join: shards not finished yet; run them again, then the join
    {page::Failure::Shortage, 7},        // no process, descriptor or shared memory to be had now: try again
};

static_assert(sizeof kExitStatuses / sizeof kExitStatuses[0] == static_cast<int>(page::kLastFailure) + 1,
              "every kind of failure has its exit status");

// When an outcome carries several kinds, the first status of this order
// wins: a usage error above all, then a cancel, a failure worth retrying,
// a log held by another run, an output taken; data (a page that could not
// be read) before "nothing to write" and the verdict, which are never told
// when a page is missing.
constexpr int kPrecedence[] = {2, 130, 7, 6, 4, 1, 3, 5};

constexpr bool EveryStatusIsRanked() {
    for (const ExitRow& row : kExitStatuses) {
        bool ranked = false;
        for (const int status : kPrecedence) ranked = ranked || status == row.status;
        if (!ranked) return false;
    }
    return true;
}
static_assert(EveryStatusIsRanked(), "every status of the table has its place in the order of precedence");

}  // namespace

int ExitStatusOf(const page::Status& outcome) {
    if (outcome.ok()) return kJudged;
    int winner = -1;
    std::size_t winnerRank = sizeof kPrecedence / sizeof kPrecedence[0];
    for (const ExitRow& row : kExitStatuses) {
        if (!outcome.AlsoIs(row.kind)) continue;
        for (std::size_t rank = 0; rank < winnerRank; ++rank)
            if (kPrecedence[rank] == row.status) {
                winner = row.status;
                winnerRank = rank;
            }
    }
    return winner;
}

}  // namespace blankpage::cli
