// One PDF file's pages drawn by Poppler in this process, through the
// plug-in (codec/poppler_plugin.h), its document loaded on first use: the
// work of the PDF renderer, done in the drawer process (pdf_drawer.h) or,
// where there is none, in the process that reads the file.
//
//   PagePoints              a page's size in points
//   DrawnImage              the pixels Poppler drew, where they lie
//   PopplerPages::Measure   a page's size; the page stays loaded for the Draw that follows
//   PopplerPages::Draw      a page in 8-bit gray at a resolution, on white; its image until DropImage
//
// Every call into Poppler is made inside a codec::PopplerCall, which holds
// the one process-wide lock Poppler needs (see poppler_adapter.h). The
// failures are Input failures in the user's words, with Poppler's first
// message: "the renderer cannot open the file: ...", "the renderer finds
// no page 3", "the renderer cannot read the page: ...", "the page cannot
// be rendered: ...", "the page cannot be rendered whole: ..." (Poppler
// reported damage while drawing).
#pragma once

#include "host/page/page_deadline.h"
#include "host/page/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace blankpage::decode {

// A page's crop box in points, sides swapped for a page turned a quarter.
struct PagePoints {
    double width = 0, height = 0;
};

// Rows of 8-bit gray, top first, bytesPerRow apart (Poppler pads them).
struct DrawnImage {
    std::uint32_t width = 0, height = 0;
    std::size_t bytesPerRow = 0;
    const char* pixels = nullptr;
};

class PopplerPages {
public:
    // path opened with password (the owner's or the user's; "": the empty
    // one), as DecodeLimits::password gives it.
    PopplerPages(std::string path, std::string password);
    // The document goes under the lock.
    ~PopplerPages();
    PopplerPages(const PopplerPages&) = delete;
    PopplerPages& operator=(const PopplerPages&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& Password() const { return password_; }

    // The size of page index (0-based), which stays loaded for a Draw of it.
    // deadline (null: none) moves on by the wait for the lock.
    page::Result<PagePoints> Measure(std::uint32_t index, page::PageDeadline* deadline = nullptr);
    // Draws page index at dpi on white, antialiased, and drops the page; the
    // image is Image() until DropImage or the next call. deadline as for
    // Measure.
    page::Status Draw(std::uint32_t index, std::uint32_t dpi, page::PageDeadline* deadline = nullptr);
    DrawnImage Image() const;
    // Gives back the image (under the lock); also after a failed Draw.
    void DropImage();
    // Gives back a page that Measure loaded and no Draw followed.
    void DropPage();

private:
    struct Document;
    std::string path_;
    std::string password_;
    std::unique_ptr<Document> document_;
};

}  // namespace blankpage::decode
