// PictureBooks: the one picture, the folder's pictures and the report's
// entries, in order; the pictures drawn on background jobs; the commits.
#include "host/batch/picture_books.h"

#include "host/batch/book_words.h"
#include "host/render/explain.h"
#include "host/system/host_system.h"
#include "host/render/page_pictures.h"

#include <algorithm>

namespace blankpage::batch {

namespace {

// Threads for the pictures' background jobs: one fewer than the cores the
// process may use, 1 to 8 (drawing and compressing a page's pictures takes
// several times as long as judging it).
unsigned PictureThreads() {
    constexpr unsigned kMostPictureThreads = 8;
    const unsigned cores = system::UsableCores();
    // With 0 or 1 core the answer is 1, so the subtraction never wraps below zero; 4 cores give 3
    // threads and 16 give 8.
    return cores <= 1 ? 1 : std::min(kMostPictureThreads, cores - 1);
}

}  // namespace

PictureBooks::PictureBooks(const RunPlan& plan, Console& console, KtoAnalyzePageTilesFunction analyze)
    : plan_(plan), explain_(plan.judge.explain), console_(console), analyze_(analyze), names_(plan.inputs.inputs) {}

// Drawing jobs hold this and queue writes in the folders, and the writers' callbacks hold this
// too, so both must end while the members they use still exist. Waiting for a folder before the
// jobs would miss the writes a late job queues.
PictureBooks::~PictureBooks() {
    // The jobs end first, then the folders' writers, whose failures are told here.
    jobs_.reset();
    if (explainFolder_ != nullptr) explainFolder_->Wait();
    if (report_ != nullptr) report_->Pictures().Wait();
}

// Opens the outputs in turn and stops at the first that fails, which is told on the console and
// returned. An output that was not asked for leaves its pointer null, and the other methods test
// those pointers to learn what to write.
page::Status PictureBooks::Open() {
    auto create = [&](const std::string& target, auto* made, auto make) {
        // An empty target means the output was not asked for: success, with *made left null.
        if (target.empty()) return page::Status();
        auto opened = make(target, plan_.force);
        if (!opened.ok()) {
            console_.Tell(target + ": " + opened.status().message());
            return std::move(opened).status();
        }
        *made = std::move(opened).value();
        return page::Status();
    };
    // explain_.target names either one file or a folder. The kind that does not apply is given an
    // empty target below, so picture_ and explainFolder_ are never both set.
    const bool onePicture = explain_.kind == judge::ExplainKind::OnePicture;
    const auto pictureFile = [](const std::string& target, bool replace) {
        return encode::OutputFile::Create(target, replace);
    };
    page::Status opened = create(onePicture ? explain_.target : std::string(), &picture_, pictureFile);
    if (opened.ok())
        opened = create(onePicture ? std::string() : explain_.target, &explainFolder_, render::PictureFolder::Open);
    if (opened.ok()) opened = create(plan_.pictures.report, &report_, render::ReviewReport::Create);
    return opened;
}

// Jobs are needed only for a folder or a report; the one picture arrives already made in
// page.onePicture. Where jobs_ stays null, Pictures records an error for a page whose pictures are
// still to be drawn.
void PictureBooks::StartJobs() {
    if ((explainFolder_ != nullptr || report_ != nullptr) && analyze_ != nullptr)
        jobs_ = std::make_unique<BackgroundJobs>(PictureThreads());
}

std::string PictureBooks::PicturePath(const page::PageId& page) const {
    return render::PictureFolder::Join(explain_.target, names_.Picture(page.file->input, page.number));
}

// Gives the line to print for the page. Pictures may move the page's pictureWork into a job, so
// the caller must not count on it afterwards.
std::string PictureBooks::Take(judge::JudgedPage& page, const std::string& name) {
    std::string line = OnePicture(page);
    // Told here for a folder only: with one picture, OnePicture tells the same status itself, and
    // the two never occur together.
    if (explainFolder_ != nullptr && !page.explainStatus.ok())
        Error(explainFolder_->Path(), page.explainStatus.message());
    Pictures(page, name);
    return line;
}

// Gives explainedLine for the one page whose picture was written and the plain line for the
// others. A page that fails leaves explained_ false, so the next chosen page is tried; after a
// success, later pages return at once.
std::string PictureBooks::OnePicture(const judge::JudgedPage& page) {
    // The first page judged (of those chosen) with a picture.
    if (picture_ == nullptr || explained_ || !explain_.Chooses(page.id.number)) return page.line;
    std::string error = page.explainStatus.message();
    if (!page.onePicture.empty()) {
        const page::Status written = render::WritePngBytes(*picture_, page.onePicture);
        if (written.ok()) {
            explained_ = true;
            return page.explainedLine;
        }
        // The write's failure replaces the explain status, so a page tells one error at most.
        error = written.message();
    }
    if (!error.empty()) Error(explain_.target, error);
    return page.line;
}

// Settles the names and URLs and adds the report entry on the calling thread, so entries keep the
// order of the calls however late the drawing ends. The pictures are then written from what the
// page already carries, or drawn in a job.
void PictureBooks::Pictures(judge::JudgedPage& page, const std::string& name) {
    Targets targets;
    const std::size_t input = page.id.file->input;
    const std::uint32_t number = page.id.number;
    targets.name = name;
    if (page.explainsInFolder) targets.explainName = names_.Picture(input, number);
    if (report_ != nullptr) {
        render::ReportPage entry;
        entry.id = page.id;
        entry.kind = page.blank ? render::ReportPage::Kind::Blank : render::ReportPage::Kind::Content;
        if (page.analysed) entry.evidence = page.evidence;
        // A page without gray dimensions gets neither thumbnail nor picture link in the report,
        // but may still have a picture in the explain folder.
        if (page.grayWidth != 0 && page.grayHeight != 0) {
            targets.thumbnail = names_.Thumbnail(input, number);
            targets.thumbnailUrl = entry.thumbnail = report_->PictureUrl(targets.thumbnail);
            render::ThumbnailSize(page.grayWidth, page.grayHeight, render::kThumbnailHeight, &entry.thumbnailWidth,
                                  &entry.thumbnailHeight);
            // A picture that goes to the explain folder is linked from there; only without one
            // does an analysed page get a copy in the report's own folder. So explainName and
            // reportPicture are never both set.
            if (!targets.explainName.empty()) {
                entry.picture = report_->UrlOf(explainFolder_->PathOf(targets.explainName));
            } else if (page.analysed) {
                targets.reportPicture = names_.Picture(input, number);
                entry.picture = report_->PictureUrl(targets.reportPicture);
            }
            targets.reportPictureUrl = entry.picture;
        }
        // Must come before Add, which takes the entry away. For a page not drawn yet, the job
        // fills the tiles in later through reportIndex.
        if (page.picturesDrawn && page.pictures.contentTilesFound)
            entry.evidence.contentTiles = page.pictures.contentTiles;
        targets.reportIndex = report_->Add(std::move(entry));
    }
    if (!page.wantsPictures) return;
    if (page.picturesDrawn) {
        Write(targets, page.pictures);
        return;
    }
    // Nothing can be drawn, so the links already in the entry are recorded as failed and Finish
    // can drop them. Each PictureError takes one URL, hence a second call for the thumbnail.
    if (page.pictureWork == nullptr || jobs_ == nullptr) {
        PictureError(targets.name, "out of memory for the copy of the page its pictures are drawn from",
                     targets.reportPictureUrl);
        if (!targets.thumbnailUrl.empty()) PictureError(targets.name, "no thumbnail", targets.thumbnailUrl);
        return;
    }
    // Shared ownership keeps the lambda below copyable and the gray copy alive until the job is
    // done with it.
    std::shared_ptr<judge::PictureWork> work(std::move(page.pictureWork));
    // Widened before multiplying: a stride of 70000 with 70000 rows is 4,900,000,000 bytes, more
    // than 32 bits hold.
    const std::uint64_t bytes = std::uint64_t{work->grayCopy->stride} * work->grayCopy->height;
    // targets is captured by value because Pictures returns before the job need have run.
    jobs_->Run(
        [this, work, targets] {
            const judge::PicturePngs drawn = render::DrawPagePictures(analyze_, *work, plan_.pictures.scale);
            // An index of -1 means the page has no report entry; the test also keeps report_ from
            // being used when it is null.
            if (drawn.contentTilesFound && targets.reportIndex != static_cast<std::size_t>(-1))
                report_->SetContentTiles(targets.reportIndex, drawn.contentTiles);
            Write(targets, drawn);
        },
        bytes);
}

// Runs on the calling thread for pictures already drawn and on a job's thread otherwise. Failures
// therefore go through PictureError, which locks, and not through Error, which writes to the
// console at once.
void PictureBooks::Write(const Targets& targets, const judge::PicturePngs& drawn) {
    if (!drawn.analysisStatus.ok()) {
        PictureError(targets.name, drawn.analysisStatus.message(), targets.reportPictureUrl);
        return;
    }
    if (!targets.explainName.empty() || !targets.reportPicture.empty()) {
        // Empty bytes mean that the picture was not made, and explanationStatus says why.
        if (drawn.explanation.empty()) {
            if (!targets.explainName.empty())
                PictureError(explainFolder_->PathOf(targets.explainName), drawn.explanationStatus.message());
            if (!targets.reportPicture.empty())
                PictureError(report_->Pictures().PathOf(targets.reportPicture), drawn.explanationStatus.message(),
                             targets.reportPictureUrl);
        } else {
            // Written on the folders' own threads; a failure comes back as PictureError before FinishJobs ends.
            if (!targets.explainName.empty()) {
                // The callback may run after Write has returned, so it holds its own copies of the
                // path and the URL.
                const std::string target = explainFolder_->PathOf(targets.explainName);
                explainFolder_->WriteLater(targets.explainName, drawn.explanation,
                                           [this, target, url = targets.reportPictureUrl](const page::Status& failed) {
                                               PictureError(target, failed.message(), url);
                                           });
            }
            if (!targets.reportPicture.empty()) {
                const std::string target = report_->Pictures().PathOf(targets.reportPicture);
                report_->Pictures().WriteLater(targets.reportPicture, drawn.explanation,
                                               [this, target,
                                                url = targets.reportPictureUrl](const page::Status& failed) {
                                                   PictureError(target, failed.message(), url);
                                               });
            }
        }
    }
    // Handled apart from the explanation: a page whose explanation could not be drawn or written
    // can still get its thumbnail.
    if (!targets.thumbnail.empty()) {
        const std::string target = report_->Pictures().PathOf(targets.thumbnail);
        if (drawn.thumbnail.empty()) {
            PictureError(target, drawn.thumbnailStatus.message(), targets.thumbnailUrl);
        } else {
            report_->Pictures().WriteLater(targets.thumbnail, drawn.thumbnail,
                                           [this, target, url = targets.thumbnailUrl](const page::Status& failed) {
                                               PictureError(target, failed.message(), url);
                                           });
        }
    }
}

// Adds an error entry in call order with the message as its evidence; it has no pictures, so its
// index is not kept. Does nothing without a report.
void PictureBooks::ReportError(const page::PageId& page, const std::string& error) {
    if (report_ == nullptr) return;
    render::ReportPage entry;
    entry.id = page;
    entry.kind = render::ReportPage::Kind::Error;
    entry.evidence.why = error;
    report_->Add(std::move(entry));
}

// Called from job threads and from the folders' writers, so it only stores the message under the
// lock; FinishJobs tells it later. The URL is kept for Finish, which removes the links to it.
void PictureBooks::PictureError(const std::string& target, const std::string& error, const std::string& url) {
    std::lock_guard<std::mutex> lock(pictureErrorsMutex_);
    pictureErrors_.push_back(target + ": " + error);
    if (!url.empty()) failedUrls_.insert(url);
}

// Takes no lock around failed_, so it is for the thread that calls Take and Finish, not for jobs
// or write callbacks.
void PictureBooks::Error(const std::string& target, const std::string& error) {
    failed_ = true;
    console_.Tell(target + ": " + error);
}

// The order matters: jobs queue writes and writes report failures, so the error list is complete
// only after all three waits. The list is cleared once told, so a second call repeats nothing,
// while failed_ and failedUrls_ stay for Finish.
void PictureBooks::FinishJobs() {
    if (jobs_ != nullptr) jobs_->Wait();
    if (explainFolder_ != nullptr) explainFolder_->Wait();
    if (report_ != nullptr) report_->Pictures().Wait();
    std::lock_guard<std::mutex> lock(pictureErrorsMutex_);
    for (const std::string& error : pictureErrors_) console_.Tell(error);
    if (!pictureErrors_.empty()) failed_ = true;
    pictureErrors_.clear();
}

// Call it after FinishJobs: it reads failedUrls_ without the lock and commits folders that jobs
// may still be writing to. Each output is committed on its own, so a failure of one does not keep
// the others from being written.
page::Status PictureBooks::Finish() {
    page::Status outcome;
    const page::Status notWritten(page::Failure::Output, "a picture or the report could not be written");
    if (picture_ != nullptr) {
        // Without an explained page there is nothing to commit, and the outcome is NothingToWrite.
        if (!explained_) {
            console_.Tell(explain_.target + ": not written: no page was explained" +
                          (system::EntryExists(explain_.target) ? "; the existing file is left as it was" : ""));
            outcome.With(page::Status(page::Failure::NothingToWrite, explain_.target + " would show no page"));
        } else if (const page::Status committed = picture_->Commit(); !committed.ok()) {
            Error(explain_.target, committed.message());
            outcome.With(notWritten);
        }
    }
    if (explainFolder_ != nullptr) {
        // Unlike the one picture, an empty folder is only told: it is not committed and the
        // outcome does not change.
        if (explainFolder_->Count() == 0) {
            console_.Tell("no picture written in " + explain_.target + ": no page was explained");
        } else if (const page::Status committed = explainFolder_->Commit(); !committed.ok()) {
            Error(explain_.target, committed.message());
            outcome.With(notWritten);
        }
    }
    if (report_ != nullptr) {
        const std::string title = "blankpage review: " + PageCount(report_->PageCount());
        // Before Commit, so that the written report does not link to pictures that failed.
        report_->DropLinks(failedUrls_);
        if (const page::Status committed = report_->Commit(title); !committed.ok()) {
            Error(plan_.pictures.report, committed.message());
            outcome.With(notWritten);
        } else {
            console_.Tell("wrote " + plan_.pictures.report + ": " + PageCount(report_->PageCount()) + ", pictures in " +
                          report_->Pictures().Path());
        }
    }
    // Brings in failures from before the commits, such as a page's picture that failed in a job,
    // even when every commit succeeded.
    if (failed_) outcome.With(notWritten);
    return outcome;
}

}  // namespace blankpage::batch
