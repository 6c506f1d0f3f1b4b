// One output per input (--output-dir, --in-place): each input's pages that
// are not blank in a file of their own, written by the same page outputs
// as --remove-blank (encode::PageOutput), one open at a time. Pages come in
// input order, so an input's output is finished when the next input's
// first page (or the end of the run) arrives.
//
//   PerInputTarget        where an input's pages go
//   CheckPerInputTargets  before a page is read: names two inputs share, names taken, links
//   InputOutputs::Reach   the next page is of this input: the previous input's output finished
//   InputOutputs::Add / Removed / Missing   a page kept, left out as blank, in no output
//   InputOutputs::Finish  the last input's output finished
//
// An input gets no file when every page of it is blank (a file of that name
// is left as it was), nor when a page of it could not be read (unless
// --skip-unreadable, never with --in-place); with --in-place an input with
// no blank page is left as it is, byte for byte.
#pragma once

#include "host/batch/console.h"
#include "host/batch/run_plan.h"
#include "host/encode/page_output.h"
#include "host/judge/judged_page.h"
#include "host/page/page_identity.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::batch {

// The name the pages of file go to: the input itself (--in-place), or in
// --output-dir's folder the input's name, its ending replaced by .pdf or
// .tif when the input is neither a PDF nor a TIFF file.
std::string PerInputTarget(const judge::PerInputPlan& plan, const page::FileFacts& file);

// Checked once the inputs are listed, before a page is read: refuses
// (Usage) two inputs that would be written to one name, an output that is
// an input, --in-place of an input that is not a regular file (a symbolic
// link included), is given twice, or holds several images in a format no
// output is written in (a PNM stream); refuses
// (OutputTaken) a name taken in --output-dir's folder, and a --backup
// name taken, unless --force.
page::Status CheckPerInputTargets(const RunPlan& plan,
                                  const std::vector<std::shared_ptr<const page::FileFacts>>& files);

class InputOutputs {
public:
    // plan and console must outlive the books.
    InputOutputs(const RunPlan& plan, Console& console) : plan_(plan), console_(console) {}
    ~InputOutputs();

    // Makes --output-dir's folder when it is missing; its failure (Setup), told.
    page::Status Open();
    // The next page (or error) is of file: the output of the input before
    // it is finished first.
    void Reach(const std::shared_ptr<const page::FileFacts>& file);
    // page (named name) of the current input goes to its output.
    void Add(const judge::JudgedPage& page, const std::string& name);
    // A page of the current input is left out as blank.
    void Removed() { ++removed_; }
    // pages of the current input are in no output.
    void Missing(std::uint64_t pages);
    // Finishes the last input's output. Ok when every input's output was
    // written (or an input left as it is with nothing removed); else the
    // kinds of why some were not, each told: Output (a write failed),
    // NothingToWrite (an input with no page that is not blank: a file of
    // its output's name is left as it was), Input (an input with a page in
    // no output).
    page::Status Finish() {
        FinishInput();
        return problems_;
    }
    // How many outputs were written (or inputs replaced).
    std::uint64_t Written() const { return written_; }

private:
    void FinishInput();
    // Whether the current input gets no output for pages in none.
    bool Withheld() const;
    // An error of target, told; kind: Input (a page the engine script left
    // no image of) or Output (a write failed).
    void Error(const std::string& target, const std::string& error, page::Failure kind = page::Failure::Output);

    const RunPlan& plan_;
    Console& console_;
    std::shared_ptr<const page::FileFacts> file_;  // the current input; null before the first
    std::unique_ptr<encode::PageOutput> output_;   // its output, opened at its first kept page
    std::string target_;
    std::uint64_t kept_ = 0, removed_ = 0, missing_ = 0;  // the current input's pages
    bool inputFailed_ = false;                            // its output failed (told)
    page::Status problems_;  // the kinds of what was told (Error, nothing to write, withheld)
    std::uint64_t written_ = 0;
};

}  // namespace blankpage::batch
