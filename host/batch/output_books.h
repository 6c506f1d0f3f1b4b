// The page outputs' part of a run's books (--remove-blank, --blank-pages,
// --review, and one output per input: --output-dir, --in-place, kept by
// InputOutputs): each judged page added to the outputs its verdict sends it
// to, in input order; the pages that are in none of them; and at the end
// the outputs moved into place, or withheld when pages are missing and
// --skip-unreadable was not given.
//
//   OutputBooks::Open        make the outputs' temporary files
//   OutputBooks::Take        a judged page, to the outputs of its routes
//   OutputBooks::InNoOutput  a page (or file) that is in no output
//   OutputBooks::Finish      write or withhold the outputs, and tell what was written and what not
//   OutputBooks::TellMissing tell the pages in no output
//
// --split-at-blank (split_books.cpp): the pages go to one output per
// document, a new one after each separator (a certain blank page; with
// --duplex a sheet blank on both sides), each made at its first page.
#pragma once

#include "host/batch/console.h"
#include "host/batch/input_outputs.h"
#include "host/batch/run_plan.h"
#include "host/batch/split_names.h"
#include "host/encode/page_output.h"
#include "host/judge/judge_plan.h"
#include "host/judge/judged_page.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::batch {

class OutputBooks {
public:
    // plan and console must outlive the books.
    OutputBooks(const RunPlan& plan, Console& console);

    // Makes the outputs' temporary files; the failure (told) of the first
    // that cannot be made.
    page::Status Open();
    // Adds page (judged, named name in summaries) to the outputs routes
    // sends it to.
    // (--split-at-blank may keep what the page carries for its outputs.)
    void Take(judge::JudgedPage& page, const judge::PageRoutes& routes, const std::string& name);
    // entry (pages of it, of file) is in no output: told by TellMissing;
    // without --skip-unreadable the outputs (of file, for one output per
    // input) are then withheld.
    void InNoOutput(const std::string& entry, std::uint64_t pages,
                    const std::shared_ptr<const page::FileFacts>& file = nullptr);
    bool WritesPages() const { return outputs_.WritesPages(); }
    // Whether the outputs will not be written anyway (some page is in none
    // of them, and --skip-unreadable was not given). Outputs per input are
    // withheld one by one (InputOutputs).
    bool Withholds() const {
        return missingPages_ != 0 && !plan_.skipUnreadable &&
               (kept_ != nullptr || blanks_ != nullptr || review_ != nullptr);
    }
    // Moves the outputs into place, or tells why they are withheld. Ok when
    // every output was written; else the kinds of why some were not, each
    // told: Input (withheld: pages are missing), Output (a write failed),
    // NothingToWrite (it would hold no page; an existing file of its name
    // is left as it was).
    page::Status Finish();
    void TellMissing();
    // How many outputs of one per input were written already.
    std::uint64_t WrittenPerInput() const { return perInput_ != nullptr ? perInput_->Written() : 0; }

private:
    // Adds page to output; false when it is not in it.
    bool Add(encode::PageOutput& output, const judge::JudgedPage& page, const std::string& name);
    page::Status FinishOutput(encode::PageOutput* output, const char* whatIsMissing);
    // An error of target, told; kind: Input (a page the engine script left
    // no image of) or Output (a write failed).
    void Error(const std::string& target, const std::string& error, page::Failure kind);
    // --split-at-blank: page to its document, or a separator.
    void Split(judge::JudgedPage& page, const std::string& name);
    // The sides of a duplex stack: a blank front waits for its back.
    void SplitSheetSide(judge::JudgedPage& page, const std::string& name, bool blank);
    // A blank front held whose back did not come: its sheet separates.
    void EndHeldFront();
    // page to the open document, or to a new one.
    void AddToDocument(const judge::JudgedPage& page, const std::string& name);
    void Separator(const std::string& name);
    // The documents moved into place and the separators told; ok, or the
    // kinds of why some were not (as FinishOutput's), NothingToWrite when
    // every page was a separator.
    page::Status FinishDocuments();
    std::vector<encode::PageOutput*> AllOutputs() const;

    const RunPlan& plan_;
    const judge::OutputsPlan& outputs_;  // the plan's
    Console& console_;
    std::unique_ptr<encode::PageOutput> kept_, blanks_, review_;
    std::unique_ptr<InputOutputs> perInput_;       // --output-dir, --in-place; null otherwise
    std::vector<std::string> removed_;             // blank pages left out of --remove-blank
    std::vector<std::string> keptUncertain_;       // uncertain blank pages kept by --keep-uncertain
    std::vector<std::string> keptFronts_;          // blank fronts kept by --remove-blank-backs
    std::vector<std::string> removedAnnotations_;  // "FILE page N: Text, FileAttachment": removed with the page
    std::vector<std::string> missing_;             // pages in no output: "FILE page N", "FILE (the whole file)", ...
    std::uint64_t missingPages_ = 0;               // how many pages missing_ names (a whole file counts as one)
    page::Status problems_;                        // the kinds of the errors told (Error)
    // --split-at-blank
    SplitPattern pattern_;
    std::vector<std::unique_ptr<encode::PageOutput>> documents_;
    bool documentOpen_ = false;              // the last document takes the next page
    std::vector<std::string> separators_;    // the separator pages, not written
    std::vector<std::string> removedBacks_;  // blank backs left out of the documents (--remove-blank-backs)
    judge::JudgedPage heldFront_;            // --duplex: a blank front, until its back tells whether it separates
    std::string heldName_;
    bool holdsFront_ = false;
};

}  // namespace blankpage::batch
