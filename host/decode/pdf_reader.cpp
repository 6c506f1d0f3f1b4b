// The PDF reader: qpdf reads the file's structure (repairing a damaged
// cross-reference table), each page is either one scanned image, decoded
// from its own samples (pdf_image), or anything else, rendered (pdf_render).
// An image page is shown turned as its placement and /Rotate say
// (PageResult::shown); a rendering is drawn turned already.
//
//   OpenPdfFile   open a PDF file: its pages, in one pass over the page tree
//
// Every page is found once at open time, so reading any page costs the
// same however many pages the file has. Both paths reserve their page's
// memory from the budget of the limits before decoding or drawing. Each open file has its own qpdf
// document; several can read the same file on several threads.
#include "host/codec/qpdf_adapter.h"
#include "host/decode/page_record.h"
#include "host/decode/pdf_image.h"
#include "host/decode/pdf_page_layout.h"
#include "host/decode/pdf_render.h"
#include "host/decode/readers.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <string>
#include <vector>

namespace blankpage::decode {

namespace {

double UserUnitOf(QPDFPageObjectHelper& page) {
    QPDFObjectHandle unit = page.getObjectHandle().getKey("/UserUnit");
    return unit.isNumber() && unit.getNumericValue() > 0 ? unit.getNumericValue() : 1.0;
}

// The subtypes of page's annotations other than links, widgets and pop-ups
// (a pop-up belongs to the note it shows), once each.
std::vector<std::string> MarkupAnnotations(QPDFPageObjectHelper& page) {
    std::vector<std::string> kinds;
    QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
    if (!annots.isArray()) return kinds;
    for (QPDFObjectHandle annot : annots.getArrayAsVector()) {
        QPDFObjectHandle subtype = annot.isDictionary() ? annot.getKey("/Subtype") : QPDFObjectHandle::newNull();
        if (!subtype.isName()) continue;
        const std::string kind = subtype.getName().substr(1);
        if (kind == "Link" || kind == "Widget" || kind == "Popup") continue;
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    return kinds;
}

class PdfFile final : public ScanFile {
public:
    PdfFile(std::unique_ptr<QPDF> qpdf, std::vector<QPDFPageObjectHelper> pages, std::string notice,
            const std::string& path, const page::DecodeLimits& limits)
        : qpdf_(std::move(qpdf)),
          pages_(std::move(pages)),
          notice_(std::move(notice)),
          limits_(limits),
          renderer_(path) {}

    std::uint32_t PageCount() const override { return static_cast<std::uint32_t>(pages_.size()); }
    std::string FileNotice() const override { return notice_; }

    page::PageResult ReadPage(std::uint32_t index) override {
        page::PageResult result;
        if (index >= pages_.size()) {
            result.status = PageError("the PDF file has no page " + std::to_string(index + 1));
            return result;
        }
        page::MemoryReservation held;
        bool decodedHere = false;
        std::vector<std::string> annotations;
        const codec::QpdfOutcome outcome = codec::RunQpdf([&] {
            annotations = MarkupAnnotations(pages_[index]);
            qpdf_->getWarnings();
            ScannedImage scanned = ScannedImageOf(pages_[index]);
            // A content stream qpdf had to repair may hold more than it read:
            // the renderer draws what is there.
            if (scanned.found && qpdf_->getWarnings().empty()) {
                // The image's samples as the page shows them: its placement
                // and the page's /Rotate. A TIFF output is written from the
                // turned copy; a PDF output copies the page itself.
                const page::PageTurn shown = PlacementTurn(scanned.placement, PageRotation(pages_[index]));
                ImageDecode decoded = DecodeScannedImage(*qpdf_, scanned, UserUnitOf(pages_[index]), limits_,
                                                         limits_.keepTiffData && !shown.IsIdentity());
                if (!decoded.unsupported) {
                    result = std::move(decoded.page);
                    if (result.record != nullptr) result.shown = shown;
                    decodedHere = true;
                    return;
                }
                held = std::move(decoded.held);
            }
        });
        switch (outcome.failure) {
            case codec::QpdfFailure::None: break;
            case codec::QpdfFailure::Damaged:
            case codec::QpdfFailure::Password:
                result.status = PageError("the page is damaged: " + outcome.detail);
                break;
            case codec::QpdfFailure::OutOfMemory:
                result.status = page::Status(page::Failure::OutOfMemory, "out of memory while decoding the page");
                break;
            case codec::QpdfFailure::Other:
                result.status = PageError("the page cannot be read: " + outcome.detail);
                break;
        }
        if (!outcome.Succeeded()) return result;
        if (!decodedHere) result = renderer_.Render(index, limits_, std::move(held));
        result.annotations = std::move(annotations);
        return result;
    }

private:
    std::unique_ptr<QPDF> qpdf_;
    std::vector<QPDFPageObjectHelper> pages_;
    std::string notice_;
    page::DecodeLimits limits_;
    PdfRenderer renderer_;
};

}  // namespace

OpenResult OpenPdfFile(const std::string& path, const page::DecodeLimits& limits) {
    OpenResult result;
    const codec::QpdfOutcome outcome = codec::RunQpdf([&] {
        std::unique_ptr<QPDF> qpdf = codec::NewQpdf();
        // The empty user password opens files that are only protected
        // against changes; others need the password (--password-file).
        qpdf->processFile(path.c_str(), limits.password.c_str());
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*qpdf).getAllPages();
        const std::vector<QPDFExc> warnings = qpdf->getWarnings();
        if (pages.empty()) {
            result.status = PageError("the PDF file has no pages");
            return;
        }
        std::string notice;
        if (!warnings.empty())
            notice = "the PDF file is damaged and was repaired to be read (" + codec::QpdfDetail(warnings.front()) +
                     ")";
        result.file = std::make_unique<PdfFile>(std::move(qpdf), std::move(pages), std::move(notice), path, limits);
    });
    switch (outcome.failure) {
        case codec::QpdfFailure::None: break;
        case codec::QpdfFailure::Password:
            result.status = PageError(limits.password.empty()
                                          ? "the PDF file is encrypted and needs a password"
                                          : "the PDF file is encrypted and the password given does not open it");
            break;
        case codec::QpdfFailure::OutOfMemory:
            result.status = page::Status(page::Failure::OutOfMemory, "out of memory");
            break;
        case codec::QpdfFailure::Damaged:
        case codec::QpdfFailure::Other: result.status = PageError("not a readable PDF file: " + outcome.detail); break;
    }
    return result;
}

}  // namespace blankpage::decode
