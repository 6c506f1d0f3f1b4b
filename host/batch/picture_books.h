// The pictures' part of a run's books (--explain, --report): the one
// picture of --explain OUT.png, the pictures of --explain DIR, the review
// report's entries, thumbnails and explanations. Pages drawn already (in a
// worker process) are written at once; the others are drawn on background
// jobs of this process. A picture that cannot be drawn or written is told
// once the jobs are done, and its link leaves the report.
//
//   PictureBooks::Open        the picture's temporary file, the folder, the report
//   PictureBooks::StartJobs   the background jobs that draw the pages' pictures
//   PictureBooks::Take        a judged page's pictures and report entry; the line to print for it
//   PictureBooks::ReportError a page that could not be judged, in the report
//   PictureBooks::FinishJobs  wait for the jobs, tell the pictures that failed
//   PictureBooks::Finish      move the pictures and the report into place
//   PictureBooks::PicturePath where --explain DIR puts a page's picture
#pragma once

#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "host/batch/background_jobs.h"
#include "host/batch/console.h"
#include "host/batch/run_plan.h"
#include "host/encode/output_file.h"
#include "host/judge/judged_page.h"
#include "host/page/page_identity.h"
#include "host/render/picture_folder.h"
#include "host/render/picture_names.h"
#include "host/render/review_report.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace blankpage::batch {

class PictureBooks {
public:
    // analyze: the module's full analysis, for the pictures drawn on
    // background jobs (null: pages come with their pictures drawn). plan
    // and console must outlive the books.
    PictureBooks(const RunPlan& plan, Console& console, KtoAnalyzePageTilesFunction analyze);
    ~PictureBooks();
    PictureBooks(const PictureBooks&) = delete;
    PictureBooks& operator=(const PictureBooks&) = delete;

    // Opens what the plan asks for; the failure (told) of the first that
    // cannot be opened.
    page::Status Open();
    void StartJobs();
    // The judged page named name: --explain OUT.png's picture when the page
    // is the first chosen one to have it, its pictures in the folder and
    // the report. The line to print for the page (its own, or the line of
    // the page explained).
    std::string Take(judge::JudgedPage& page, const std::string& name);
    void ReportError(const page::PageId& page, const std::string& error);
    // Whether a page was explained into --explain OUT.png already.
    bool ExplainedOne() const { return explained_; }
    void FinishJobs();
    // Moves the pictures and the report into place, telling what was
    // written. Ok, or the kinds of why not: Output (a picture or the report
    // failed, now or before), NothingToWrite (--explain OUT.png explained no
    // page; an existing file of its name is left as it was).
    page::Status Finish();
    // Whether a picture or the report failed (told already).
    bool Failed() const { return failed_; }
    std::string PicturePath(const page::PageId& page) const;

private:
    // Where a page's pictures go, and their links in the report.
    struct Targets {
        std::string name;              // the page's name in messages
        std::string explainName;       // in the --explain folder, "" for none
        std::string reportPicture;     // the explanation in the report's folder, "" for none
        std::string reportPictureUrl;  // its URL in the report
        std::string thumbnail;         // in the report's folder, "" for none
        std::string thumbnailUrl;
        std::size_t reportIndex = static_cast<std::size_t>(-1);  // the page's entry in the report, if any
    };

    // --explain OUT.png: the line to print for page.
    std::string OnePicture(const judge::JudgedPage& page);
    // The page's entry in the report; its pictures written or drawn.
    void Pictures(judge::JudgedPage& page, const std::string& name);
    // Writes what was drawn for the page to the folders, and tells what
    // was not; from any thread.
    void Write(const Targets& targets, const judge::PicturePngs& drawn);
    // A picture that could not be drawn or written, from any thread: told
    // (and the run failed) once the jobs are done; url, when given, is
    // dropped from the report.
    void PictureError(const std::string& target, const std::string& error, const std::string& url = "");
    void Error(const std::string& target, const std::string& error);

    const RunPlan& plan_;
    const judge::ExplainPlan& explain_;  // the plan's
    Console& console_;
    KtoAnalyzePageTilesFunction analyze_;
    std::unique_ptr<encode::OutputFile> picture_;           // --explain OUT.png
    std::unique_ptr<render::PictureFolder> explainFolder_;  // --explain DIR
    std::unique_ptr<render::ReviewReport> report_;          // --report
    render::PictureNames names_;
    std::mutex pictureErrorsMutex_;
    std::vector<std::string> pictureErrors_;  // "TARGET: error", in the order they came
    std::set<std::string> failedUrls_;        // report links to pictures not written
    // Declared after the outputs: destroyed first, so that no job outlives them.
    std::unique_ptr<BackgroundJobs> jobs_;
    bool explained_ = false;
    bool failed_ = false;
};

}  // namespace blankpage::batch
