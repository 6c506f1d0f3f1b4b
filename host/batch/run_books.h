// The books of a run: every judged page taken in input order and turned
// into what the user sees. Result lines on standard output, errors and
// summaries on standard error, the page outputs (--remove-blank,
// --blank-pages, --review), the pictures (--explain) and the report
// (--report), all kept in input order whether the pages were judged in this
// process or in worker processes.
//
//   RunBooks::Start       make the outputs' temporary files; refuse what the module cannot do
//   RunBooks::Take        the next page, in input order
//   RunBooks::Finish      the pictures' jobs, the summary, the outputs moved into place; the run's outcome
//   RunBooks::PicturePath where --explain DIR puts a page's picture
//
// When some page is in no output (it could not be read, its script failed,
// ...) the page outputs are not written unless --skip-unreadable is given;
// the summary names those pages either way.
#pragma once

#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "host/batch/console.h"
#include "host/batch/run_plan.h"
#include "host/judge/judged_page.h"
#include "host/system/host_system.h"

#include <cstdint>
#include <memory>
#include <string>

namespace blankpage::batch {

class RunBooks {
public:
    // analyze: the module's full analysis, for the pictures a run of one
    // process draws on background jobs (null: pages come with their
    // pictures drawn). All given must outlive the books.
    RunBooks(const RunPlan& plan, const system::CancelWatch& cancel, Console& console,
             KtoAnalyzePageTilesFunction analyze);
    ~RunBooks();
    RunBooks(const RunBooks&) = delete;
    RunBooks& operator=(const RunBooks&) = delete;

    // Makes the outputs' temporary files and checks that the module can do
    // what the plan asks (moduleAnalyses: it has kto_analyze_page_tiles;
    // modulePath names it in the message). Ok, or the failure (told):
    // Setup, or the output's own kind when it is Usage or OutputTaken.
    page::Status Start(bool moduleAnalyses, const std::string& modulePath);
    // The next page in input order; pages of a file after a page that cut
    // it off are ignored (they were reported as not reached).
    void Take(judge::JudgedPage page);
    // Whether a page was explained into --explain OUT.png already.
    bool ExplainedOne() const;
    // Whether the results can no longer be written (standard output failed).
    bool ResultsFailed() const;
    // Whether the page outputs will not be written anyway (some page is in
    // none of them, and --skip-unreadable was not given).
    bool WithholdsPages() const;
    // Ends the run: waits for the pictures, writes the summary and moves
    // the outputs into place (not when cancelled or when results failed).
    // The run's outcome, its failures told as they came: ok when every
    // page was judged and written; else Cancelled, or Results (standard
    // output failed), or every kind that holds of Input (a page or file
    // could not be read or judged, the outputs then withheld), Output (an
    // output, a picture or the report could not be written),
    // NothingToWrite (an output would hold no page, and is not written)
    // and HasContent (--status, and some page is not blank).
    page::Status Finish();
    // Where --explain DIR puts the picture of page.
    std::string PicturePath(const page::PageId& page) const;

    class Books;

private:
    std::unique_ptr<Books> books_;
};

}  // namespace blankpage::batch
