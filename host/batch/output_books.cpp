// OutputBooks: pages added to the outputs in order, the pages missing, the
// outputs' summary.
#include "host/batch/output_books.h"

#include "host/batch/book_words.h"
#include "host/system/host_system.h"

namespace blankpage::batch {

// Makes just the per-input books. kept_, blanks_ and review_ stay null until Open, and a null
// pointer is how the other methods read "not asked for", so Open has to come before the first page
// is taken. outputs_ refers into plan itself, hence the lifetime rule in the header.
OutputBooks::OutputBooks(const RunPlan& plan, Console& console)
    : plan_(plan), outputs_(plan.judge.outputs), console_(console) {
    if (outputs_.perInput.Given()) perInput_ = std::make_unique<InputOutputs>(plan, console);
}

page::Status OutputBooks::Open() {
    // An output that was not asked for counts as success and leaves its pointer null. A failure is
    // told here, with its target, so the caller needs the status just for its kind.
    auto create = [&](const judge::PageOutputPlan& output, std::unique_ptr<encode::PageOutput>* made) {
        if (!output.Given()) return page::Status();
        page::Result<std::unique_ptr<encode::PageOutput>> opened =
            encode::PageOutput::Create(output.target, plan_.force,
                                       encode::PdfOutputSettings{plan_.decode.limits.password, outputs_.linearize,
                                                                 page::MemoryLimitOf(plan_.decode.limits)},
                                       output.format);
        if (!opened.ok()) {
            console_.Tell(output.target + ": " + opened.status().message());
            return std::move(opened).status();
        }
        *made = std::move(opened).value();
        return page::Status();
    };
    // The pattern is parsed before any output is opened, so a bad one ends the run with no
    // temporary file to clear up. Its stem comes from the first input, or is empty when the plan
    // lists none.
    if (outputs_.split.Given()) {
        const std::vector<std::string>& inputs = plan_.inputs.inputs;
        page::Result<SplitPattern> pattern =
            ParseSplitPattern(outputs_.split.target, inputs.empty() ? std::string() : StemOf(inputs.front()));
        if (!pattern.ok()) {
            console_.Tell(pattern.status().message());
            return std::move(pattern).status();
        }
        pattern_ = std::move(pattern).value();
    }
    // Each step runs if those before it succeeded: the first failure is the one returned, and the
    // outputs after it stay null.
    page::Status opened = perInput_ != nullptr ? perInput_->Open() : page::Status();
    if (opened.ok()) opened = create(outputs_.kept, &kept_);
    if (opened.ok()) opened = create(outputs_.blanks, &blanks_);
    if (opened.ok()) opened = create(outputs_.review, &review_);
    return opened;
}

// Files one judged page: first the per-input books, then the name lists Finish prints, then the
// shared outputs, and last the split documents.
void OutputBooks::Take(judge::JudgedPage& page, const judge::PageRoutes& routes, const std::string& name) {
    const bool keeps = kept_ != nullptr || perInput_ != nullptr;
    if (perInput_ != nullptr) {
        // Told for each page, even one that is neither added nor removed, so that the per-input
        // books follow the change from file to file.
        perInput_->Reach(page.id.file);
        if (routes.kept)
            perInput_->Add(page, name);
        else if (page.blank)
            perInput_->Removed();
    }
    if (routes.keptUncertain) keptUncertain_.push_back(name);
    if (routes.keptFront && (keeps || blanks_ != nullptr)) keptFronts_.push_back(name);
    // A blank page counts as removed if some output keeps the other pages; with --blank-pages
    // alone nothing is taken out of anything. The two exceptions are blank pages held back by an
    // option, which have lists of their own.
    if (page.blank && keeps && !routes.keptUncertain && !routes.keptFront) removed_.push_back(name);
    if (!page.removedAnnotations.empty() && keeps && !routes.kept) {
        std::string kinds;
        for (const std::string& kind : page.removedAnnotations) kinds += (kinds.empty() ? "" : ", ") + kind;
        removedAnnotations_.push_back(name + ": " + kinds);
    }
    // A page goes to at most one of these two, kept before blanks. The pointer is also null when
    // the route names an output that was not asked for.
    encode::PageOutput* output = routes.kept ? kept_.get() : routes.blanks ? blanks_.get() : nullptr;
    bool inNoOutput = false;
    if (output != nullptr) inNoOutput = !Add(*output, page, name);
    if (routes.review && review_ != nullptr) {
        // Checked here rather than left to Add, which would count the page as missing although
        // another output may hold it. The error still reaches the run's outcome through problems_.
        // When Add has already found the page to be in no output, review is skipped, so it is not
        // counted twice.
        if (page.recordGone && encode::OutputNeedsRecord(review_->Format(), page.id.file->kind))
            Error(review_->Target(), "the engine script deleted the image of " + name, page::Failure::Input);
        else if (!inNoOutput)
            Add(*review_, page, name);
    }
    // Comes last because Split may take what the page carries, which the steps above still read.
    if (routes.split) Split(page, name);
}

// One entry may stand for several pages: an entry with pages = 3 adds one name to missing_ and 3
// to missingPages_. The per-input books are told separately, as they withhold file by file.
void OutputBooks::InNoOutput(const std::string& entry, std::uint64_t pages,
                             const std::shared_ptr<const page::FileFacts>& file) {
    if (!WritesPages()) return;
    if (perInput_ != nullptr && file != nullptr) {
        perInput_->Reach(file);
        perInput_->Missing(pages);
    }
    missing_.push_back(entry);
    missingPages_ += pages;
    // True from the first missing page on unless --skip-unreadable was given, so this also runs
    // again, harmlessly for the count, at each later one.
    if (Withholds()) {
        // The page outputs will not be written: stop feeding them.
        for (encode::PageOutput* output : AllOutputs()) output->Abandon();
    }
}

// False means the page was lost for want of its image and has been booked as missing. A failed
// write still returns true: it is a fault of the output, not of the page.
bool OutputBooks::Add(encode::PageOutput& output, const judge::JudgedPage& page, const std::string& name) {
    const page::FileFacts& file = *page.id.file;
    const bool needsRecord = encode::OutputNeedsRecord(output.Format(), file.kind);
    // Tested before the check for an output that will not be written, so pages lost after
    // withholding began are still named by TellMissing.
    if (page.recordGone && needsRecord) {
        // A page of a PDF input goes to a PDF output as it is; any other
        // needs the image the script deleted.
        Error(output.Target(), "the engine script deleted the image of " + name, page::Failure::Input);
        InNoOutput(name + " (the engine script deleted its image)", 1, page.id.file);
        return false;
    }
    if (output.Failed() || Withholds()) return true;  // the output will not be written anyway
    const encode::OutputPageData& data = output.Format() == encode::OutputFormat::Pdf ? page.forPdf : page.forTiff;
    encode::OutputPage added;
    added.file = &file.ReadPath();
    // Page numbers start at 1 and the index at 0: page 1 is index 0.
    added.index = page.id.number - 1;
    added.kind = file.kind;
    added.data = &data;
    const page::Status written = output.Add(added, name);
    if (!written.ok()) Error(output.Target(), written.message() + "; the file is not written", page::Failure::Output);
    return true;
}

// Keeps the kind of the error in problems_, which Finish merges into its outcome; without that, an
// error met while pages were being added would be told but not change the run's result.
void OutputBooks::Error(const std::string& target, const std::string& error, page::Failure kind) {
    problems_.With(page::Status(kind, error));
    console_.Tell(target + ": " + error);
}

// Null, meaning not asked for, is ok. Otherwise the output must have at least one page before it
// is committed, and the summary is told after the commit has succeeded.
page::Status OutputBooks::FinishOutput(encode::PageOutput* output, const char* whatIsMissing) {
    const page::Status notWritten(page::Failure::Output, "an output could not be written");
    if (output == nullptr) return {};
    if (output->Failed()) return notWritten;  // already reported
    const std::string& target = output->Target();
    const std::vector<std::string>& pages = output->Pages();
    if (pages.empty()) {
        // An empty document is no result: the name is left as it was, so a
        // script never takes a file of an earlier run (or none) for this one's.
        console_.Tell(target + ": not written: there is no " + whatIsMissing +
                      (system::EntryExists(target) ? "; the existing file is left as it was" : ""));
        return page::Status(page::Failure::NothingToWrite, target + " would hold no page");
    }
    const page::Status committed = output->Commit();
    if (!committed.ok()) {
        Error(target, committed.message(), page::Failure::Output);
        return notWritten;
    }
    console_.Tell("wrote " + target + ": " + std::to_string(pages.size()) + " page" + (pages.size() == 1 ? "" : "s") +
                  " (" + JoinNames(pages) + ")");
    // One line of what the output does not keep of its inputs.
    std::vector<std::string> notKept;
    // The removed annotations concern the kept output alone; what LeftOut reports applies to
    // whichever output is being finished.
    if (output == kept_.get() && !removedAnnotations_.empty())
        notKept.push_back("the annotations of the pages removed (" + JoinNames(removedAnnotations_) + ")");
    for (const std::string& part : output->LeftOut()) notKept.push_back(part);
    if (!notKept.empty()) {
        std::string line;
        for (const std::string& part : notKept) line += (line.empty() ? "" : "; ") + part;
        console_.Tell(target + ": not kept from the inputs: " + line);
    }
    return {};
}

// The per-input outputs finish first, whatever happens to the shared ones. Then either the shared
// outputs are withheld, with no commit, or each is finished in turn; one that fails does not stop
// the next, since With gathers the kinds.
page::Status OutputBooks::Finish() {
    page::Status outcome = perInput_ != nullptr ? perInput_->Finish() : page::Status();
    if (Withholds()) {
        for (const encode::PageOutput* output : {kept_.get(), blanks_.get(), review_.get()})
            if (output != nullptr)
                console_.Tell(output->Target() + " not written: " + PageCount(missingPages_) +
                              " could not be read and would be missing (--skip-unreadable writes it without them)");
        if (outputs_.split.Given())
            console_.Tell(
                "--split-at-blank " + outputs_.split.target + ": no document written: " + PageCount(missingPages_) +
                " could not be read and would be missing (--skip-unreadable writes the documents without them)");
        return outcome.With(page::Status(page::Failure::Input, "pages are missing; the outputs are not written"))
            .With(problems_);
    }
    outcome.With(FinishOutput(kept_.get(), "page that is not blank"));
    const bool keeps = kept_ != nullptr || perInput_ != nullptr;
    if (keeps)
        console_.Tell(removed_.empty() ? std::string("no blank page removed")
                                       : "removed " + std::to_string(removed_.size()) + " blank page" +
                                             (removed_.size() == 1 ? "" : "s") + ": " + JoinNames(removed_));
    if (!keptUncertain_.empty())
        console_.Tell("kept " + PageCount(keptUncertain_.size()) + " judged blank but uncertain in " +
                      (kept_ != nullptr ? kept_->Target() : std::string("their outputs")) +
                      " (--keep-uncertain): " + JoinNames(keptUncertain_));
    if (!keptFronts_.empty())
        console_.Tell("kept " + PageCount(keptFronts_.size()) + " judged blank, each the front of its sheet," +
                      (kept_ != nullptr ? " in " + kept_->Target() : std::string()) +
                      " (--remove-blank-backs): " + JoinNames(keptFronts_));
    // An output asked for that received no page gives NothingToWrite, so a run with --blank-pages
    // that finds no blank page does not end as ok.
    outcome.With(FinishOutput(blanks_.get(), "blank page"));
    outcome.With(FinishOutput(review_.get(), "uncertain page"));
    outcome.With(FinishDocuments());
    // problems_ is merged last because a failed commit above adds to it too.
    return outcome.With(problems_);
}

void OutputBooks::TellMissing() {
    if (!missing_.empty())
        console_.Tell("in no output, " + PageCount(missingPages_) + " that could not be read: " + JoinNames(missing_));
}

}  // namespace blankpage::batch
