// The rendered path of the PDF reader: a page that is not one scanned image
// drawn by Poppler in 8-bit gray, at 300 dpi or the resolution asked for.
//
//   PdfRenderer          the pages of one PDF file
//   PdfRenderer::Render  one page as a format 5 record
//
// Poppler draws in the drawer process (pdf_drawer.h) when the limits name
// one (DecodeLimits::drawer) and this system starts processes: a page that
// crashes Poppler, exhausts its memory or draws past the page's time
// (--page-timeout) is that page's error, and the drawer is started anew
// for the next. Otherwise (no drawer asked for, none can be started) it
// draws in this process (poppler_pages.h), every call inside a
// codec::PopplerCall, which holds one process-wide mutex (Poppler builds
// process-wide state lazily without a lock): renderings run one at a
// time, decodes on the image path stay parallel.
#pragma once

#include "host/decode/poppler_pages.h"
#include "host/page/scan_page.h"

#include <cstdint>
#include <memory>
#include <string>

namespace blankpage::decode {

class PdfRenderer {
public:
    explicit PdfRenderer(std::string path);
    ~PdfRenderer();
    PdfRenderer(const PdfRenderer&) = delete;
    PdfRenderer& operator=(const PdfRenderer&) = delete;

    // Page index (0-based) rendered at limits.resolution dpi (300 when 0),
    // its pixel size checked against limits.maxPixels before rendering. A
    // page error when Poppler cannot load the file or the page, or reports
    // damage while drawing it (with Poppler's text), when the drawer ends
    // on it, and when the page's time (limits.deadline) runs out (in this
    // process: once the drawing is done). Memory: the record and Poppler's
    // bitmaps are reserved from limits.memory before drawing (held, if the
    // page reserved enough already, is used instead); the record's share
    // stays with the page.
    page::PageResult Render(std::uint32_t index, const page::DecodeLimits& limits, page::MemoryReservation held = {});

private:
    std::string path_;
    std::unique_ptr<PopplerPages> inProcess_;  // the pages drawn here, without a drawer
};

}  // namespace blankpage::decode
