// Judging one page: what the engine's thread does with each decoded page,
// in a run of one process and in each worker process alike. The page is
// prepared (--prepare), analysed by the module, handed to the engine
// script, and left as a JudgedPage: its result line, its evidence, the page
// encoded for the outputs its verdict sends it to, and what its pictures
// are drawn from (render::DrawJudgedPictures draws them after judging).
//
//   JudgeChoices       what the run's books say about the page before it is judged
//   PageJudge::Take    one item of the page source (a page, or a file's or page's error)
//   PageJudge::Note    a log line of the engine script, kept with the page being judged
//
// Pages of a file must come in order: --prepare's showthrough keeps a
// front side's record until its back, the page after it, is prepared.
#pragma once

#include "host/judge/judge_plan.h"
#include "host/judge/judged_page.h"
#include "host/judge/module_loader.h"
#include "host/judge/page_preparation.h"
#include "host/judge/script_host.h"
#include "host/page/page_identity.h"
#include "host/page/scan_page.h"
#include "host/system/host_system.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::judge {

struct JudgeChoices {
    // --explain OUT.png: no page before this one has been explained, so
    // this one is drawn if it is chosen (a worker process cannot know
    // better than "not yet, when the page was handed out").
    bool onePictureWanted = false;
};

class PageJudge {
public:
    // picturePath(page): where --explain DIR puts the picture of that page.
    // picturesAtOnce: the pictures of --explain DIR and --report are drawn
    // right after judging (a worker process), so the module's analysis
    // scans every tile for them; else the books' background jobs draw them.
    // Everything given must outlive the judge.
    PageJudge(const JudgePlan& plan, ScriptHost& host, const LoadedModule& module, const system::CancelWatch& cancel,
              std::function<std::string(const page::PageId& page)> picturePath, bool picturesAtOnce);

    // Judges item's page (the item's record passes to the script) or takes
    // its error; item is left without its record.
    JudgedPage Take(page::DecodedPage& item, const JudgeChoices& choices);
    // A line for standard error about the page being judged (a log line of
    // the engine script, a page that could not be prepared): handed to the
    // sink at once, or without a sink kept in the page's notes. False when
    // no page is being judged (the caller writes the line itself).
    bool Note(const std::string& line);
    // Where notes go from now on: sink(task, line); null keeps them with their pages.
    void SetNoteSink(std::function<void(std::uint64_t task, const std::string& line)> sink) {
        noteSink_ = std::move(sink);
    }

private:
    struct Asked;
    struct Judging;

    // Judges item's page (its record there) into out, in the steps below.
    void Judge(page::DecodedPage& item, const JudgeChoices& choices, JudgedPage* out);
    // The result line's facts of the page as decoded.
    void StartOutcome(Judging* page) const;
    // What the plan asks of page number beyond its verdict: explained,
    // pictures, how far the module's analysis goes.
    Asked AskedOf(std::uint32_t number, const JudgeChoices& choices) const;
    // --prepare: the cleaned copy to judge instead of the page, or none.
    void Prepare(Judging* page);
    // The module's analysis of what is judged, before the script may delete it.
    void Analyse(const Asked& asked, Judging* page);
    // Ends the lend of the analysed gray pixels to the module (Analyse lends
    // them for the script's IsBlankPage); they go unless the pictures need them.
    void EndLend(Judging* page) const;
    // The engine script's verdict; false when the page is dropped (a
    // request to stop) or its judging failed (out says which).
    bool RunScript(Judging* page);
    // The evidence of the analysis, for the line, the books and the report.
    void KeepEvidence(Judging* page) const;
    // What the page's pictures are drawn from: --explain's picture (one, or
    // one in the folder) and the report's thumbnail and explanation; or why
    // the page cannot be explained.
    void LeavePictures(const Asked& asked, Judging* page) const;
    std::unique_ptr<PictureWork> WorkOf(Judging* page, bool explanation, bool thumbnail) const;
    // The page outputs the verdict sends the page to, and the page encoded for them.
    void RouteToOutputs(Judging* page) const;
    // Encodes the judged page for the formats of the outputs routes sends it to.
    void EncodeForOutputs(const PageRoutes& routes, const page::DecodedPage& item, const BitmapData* own,
                          JudgedPage* out) const;
    // showthrough: a front side's own record kept for its back.
    void KeepFront(Judging* page);

    const JudgePlan& plan_;
    ScriptHost& host_;
    const LoadedModule& module_;
    const system::CancelWatch& cancel_;
    std::function<std::string(const page::PageId&)> picturePath_;
    bool picturesAtOnce_;
    std::unique_ptr<PagePreparer> preparer_;     // --prepare
    std::vector<std::string>* notes_ = nullptr;  // the page being judged's, while it is
    std::uint64_t judgingTask_ = 0;
    std::function<void(std::uint64_t, const std::string&)> noteSink_;
};

}  // namespace blankpage::judge
