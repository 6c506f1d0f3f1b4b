// OutputBooks' part for --split-at-blank: the documents of a stack
// separated at blank pages, one page output each, and their summary.
//
// A separator is a page judged blank and not uncertain (an uncertain page
// may hold what matters: it stays in its document). Separators in a row
// are one, and separators before the first document or after the last
// end no document: every document written has a page. With --duplex a
// separator is a whole sheet: a blank front is held until its back comes,
// and only a blank back makes the sheet a separator; a sheet with content
// on one side keeps both (a blank back is left out with --remove-blank-backs).
#include "host/batch/book_words.h"
#include "host/batch/output_books.h"

namespace blankpage::batch {

std::vector<encode::PageOutput*> OutputBooks::AllOutputs() const {
    std::vector<encode::PageOutput*> all;
    for (encode::PageOutput* output : {kept_.get(), blanks_.get(), review_.get()})
        if (output != nullptr) all.push_back(output);
    for (const std::unique_ptr<encode::PageOutput>& document : documents_) all.push_back(document.get());
    return all;
}

void OutputBooks::Split(judge::JudgedPage& page, const std::string& name) {
    const bool blank = page.blank && !(page.analysed && page.evidence.uncertain);
    if (plan_.judge.duplex) {
        SplitSheetSide(page, name, blank);
    } else if (blank) {
        Separator(name);
    } else {
        AddToDocument(page, name);
    }
}

void OutputBooks::SplitSheetSide(judge::JudgedPage& page, const std::string& name, bool blank) {
    const judge::SheetPlace place = judge::SheetOf(page.id, true);
    const bool backOfHeld = holdsFront_ && place.back && judge::SheetOf(heldFront_.id, true).sheet == place.sheet;
    if (!backOfHeld) EndHeldFront();
    if (!place.back) {
        if (!blank) {
            AddToDocument(page, name);
            return;
        }
        // Whether this blank front separates depends on its back.
        heldFront_ = judge::JudgedPage{};
        heldFront_.id = page.id;
        heldFront_.blank = page.blank;
        heldFront_.recordGone = page.recordGone;
        heldFront_.forPdf = std::move(page.forPdf);
        heldFront_.forTiff = std::move(page.forTiff);
        heldName_ = name;
        holdsFront_ = true;
        return;
    }
    if (backOfHeld) {
        holdsFront_ = false;
        if (blank) {  // a blank sheet
            Separator(heldName_);
            Separator(name);
            return;
        }
        AddToDocument(heldFront_, heldName_);  // a blank front of a sheet with content
        AddToDocument(page, name);
        return;
    }
    if (page.blank && outputs_.removeBlankBacks) {
        removedBacks_.push_back(name);
        return;
    }
    AddToDocument(page, name);
}

void OutputBooks::EndHeldFront() {
    if (!holdsFront_) return;
    holdsFront_ = false;
    Separator(heldName_);
}

void OutputBooks::Separator(const std::string& name) {
    separators_.push_back(name);
    documentOpen_ = false;
}

void OutputBooks::AddToDocument(const judge::JudgedPage& page, const std::string& name) {
    if (Withholds()) return;
    if (!documentOpen_) {
        const std::string target = pattern_.Name(documents_.size() + 1);
        page::Result<std::unique_ptr<encode::PageOutput>> opened =
            encode::PageOutput::Create(target, plan_.force,
                                       encode::PdfOutputSettings{plan_.decode.limits.password, outputs_.linearize,
                                                                 page::MemoryLimitOf(plan_.decode.limits)});
        if (!opened.ok()) {
            Error(target, opened.status().message(), page::Failure::Output);
            InNoOutput(name + " (its document could not be made)", 1);
            return;
        }
        documents_.push_back(std::move(opened).value());
        documentOpen_ = true;
    }
    Add(*documents_.back(), page, name);
}

page::Status OutputBooks::FinishDocuments() {
    if (!outputs_.split.Given()) return {};
    EndHeldFront();
    page::Status outcome;
    for (const std::unique_ptr<encode::PageOutput>& document : documents_)
        outcome.With(FinishOutput(document.get(), "page"));
    const std::string& pattern = outputs_.split.target;
    if (documents_.empty()) {
        console_.Tell("--split-at-blank " + pattern + ": no document written: every page is a separator");
        outcome.With(page::Status(page::Failure::NothingToWrite, "--split-at-blank would write no document"));
    }
    console_.Tell(separators_.empty()
                      ? "--split-at-blank " + pattern + ": no separator page found (one document)"
                      : "--split-at-blank " + pattern + ": " + std::to_string(documents_.size()) + " document" +
                            (documents_.size() == 1 ? "" : "s") + "; " + PageCount(separators_.size()) +
                            " separating them, not written: " + JoinNames(separators_));
    if (!removedBacks_.empty())
        console_.Tell("--split-at-blank " + pattern + ": left out " + PageCount(removedBacks_.size()) +
                      ", blank backs (--remove-blank-backs): " + JoinNames(removedBacks_));
    return outcome;
}

}  // namespace blankpage::batch
