// --report OUT.html: one page to look through a batch in a browser before
// trusting a removal. Plain HTML with its own CSS and a little JavaScript,
// nothing fetched from anywhere; the pictures lie in OUT_files/ beside it
// (OUT without its ending, then "_files"), so that a report of a thousand
// pages loads fast.
//
//   ReportPage              one page (or a page that could not be read) as the report shows it
//   ReportHtml              the whole page as text
//   ReviewReport::Create    check the target, open the pictures' folder
//   ReviewReport::Add       one page, in order
//   ReviewReport::Commit    write the HTML, move pictures and page into place
//   UrlOfPath               a relative path as a URL (each byte outside A-Z a-z 0-9 - . _ ~ / escaped)
//
// The filters (all, blank, uncertain, content, errors) are links to the
// fragment #filter=NAME; the page's script shows the pages of the filter
// in the fragment when it loads and whenever the fragment changes, so a
// filtered view can be bookmarked and opened directly (report.html#filter=blank).
//
// Deciding in the report: each page that could be read has keep and remove
// buttons, its verdict chosen to begin with (blank: remove; content, an
// uncertain page too: as judged); the filter "changed" shows the pages
// whose decision differs from the verdict. "Save decisions" downloads
// decisions.jsonl, made in the page (a Blob and an <a download>; nothing
// leaves the browser): one record per page, the fields --decisions reads
// ("file", "page", "pages", "file_size", "blank" as decided, "uncertain",
// "file_sha256"), then "judged_blank" (the verdict) and "reviewed" (a
// person chose; such a page is no longer uncertain). The records are
// written into the page as JSON in a <script type="application/json">,
// every "<", ">" and "&" of a file name as a \u escape.
#pragma once

#include "host/judge/page_evidence.h"
#include "host/page/page_identity.h"
#include "host/render/picture_folder.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace blankpage::render {

struct ReportPage {
    enum class Kind { Blank, Content, Error };
    page::PageId id;  // the page (number 0: the whole file could not be read)
    Kind kind = Kind::Content;
    judge::EvidenceFacts evidence;  // of a judged page with evidence; Error: its why is the error
    std::string thumbnail;          // URL relative to the report, "" when none
    std::uint32_t thumbnailWidth = 0, thumbnailHeight = 0;
    std::string picture;  // URL of the explanation picture, "" when none
};

// The report of pages, in order. title names the run in the heading.
std::string ReportHtml(const std::vector<ReportPage>& pages, const std::string& title);

// path (relative, '/'-separated) as a URL path.
std::string UrlOfPath(const std::string& path);

class ReviewReport {
public:
    // Checks target as OutputFile::Create does (the name must end in .html
    // or .htm, else Usage) and opens its pictures' folder (PictureFolder);
    // their failure otherwise.
    static page::Result<std::unique_ptr<ReviewReport>> Create(const std::string& target, bool replace);

    const std::string& Target() const { return html_->Target(); }
    PictureFolder& Pictures() { return *pictures_; }
    // The URL, relative to the report, of the picture name in its folder.
    std::string PictureUrl(const std::string& name) const;
    // The URL, relative to the report, of a file elsewhere (an --explain
    // folder's picture).
    std::string UrlOf(const std::string& path) const;
    // Adds the next page; its index for SetContentTiles. Add, SetContentTiles
    // and PageCount may be called from several threads at once.
    std::size_t Add(ReportPage page);
    // The count of content tiles of page index, known once its background job scanned every tile.
    void SetContentTiles(std::size_t index, std::int64_t contentTiles);
    // Removes the links to these URLs (pictures that could not be written).
    void DropLinks(const std::set<std::string>& urls);
    std::size_t PageCount();
    // Writes the report, moves the pictures and then the report into place;
    // the failure (Output) of the first step that fails.
    page::Status Commit(const std::string& title);

    // The pictures' folder of target: "OUT_files" for "OUT.html".
    static std::string FolderOf(const std::string& target);

private:
    ReviewReport(std::unique_ptr<encode::OutputFile> html, std::unique_ptr<PictureFolder> pictures)
        : html_(std::move(html)), pictures_(std::move(pictures)) {}

    std::unique_ptr<encode::OutputFile> html_;
    std::unique_ptr<PictureFolder> pictures_;
    std::mutex mutex_;  // guards pages_
    std::vector<ReportPage> pages_;
};

}  // namespace blankpage::render
