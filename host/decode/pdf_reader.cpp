// The PDF reader: qpdf reads the file's structure (repairing a damaged
// cross-reference table), each page is either one scanned image, decoded
// from its own samples (pdf_image), or anything else, rendered (pdf_render).
//
//   OpenPdfFile   open a PDF file: its pages, in one pass over the page tree
//
// Every page is found once at open time, so reading any page costs the
// same however many pages the file has. Both paths reserve their page's
// memory from the budget of the limits before decoding or drawing. Each open file has its own qpdf
// document; several can read the same file on several threads.
#include "host/decode/pdf_image.h"
#include "host/decode/pdf_page_layout.h"
#include "host/decode/pdf_render.h"
#include "host/decode/readers.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <new>

namespace blankpage::decode {

namespace {

std::string Detail(const QPDFExc& e) { return e.getMessageDetail().empty() ? e.what() : e.getMessageDetail(); }

double UserUnitOf(QPDFPageObjectHelper& page) {
    QPDFObjectHandle unit = page.getObjectHandle().getKey("/UserUnit");
    return unit.isNumber() && unit.getNumericValue() > 0 ? unit.getNumericValue() : 1.0;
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
            result.error = "the PDF file has no page " + std::to_string(index + 1);
            return result;
        }
        page::MemoryReservation held;
        try {
            qpdf_->getWarnings();
            ScannedImage scanned = ScannedImageOf(pages_[index]);
            // A content stream qpdf had to repair may hold more than it read:
            // the renderer draws what is there.
            if (scanned.found && qpdf_->getWarnings().empty()) {
                ImageDecode decoded = DecodeScannedImage(*qpdf_, scanned, UserUnitOf(pages_[index]), limits_);
                if (!decoded.unsupported) return std::move(decoded.page);
                held = std::move(decoded.held);
            }
        } catch (const QPDFExc& e) {
            result.error = "the page is damaged: " + Detail(e);
            return result;
        } catch (const std::bad_alloc&) {
            result.error = "out of memory while decoding the page";
            return result;
        } catch (const std::exception& e) {
            result.error = std::string("the page cannot be read: ") + e.what();
            return result;
        }
        return renderer_.Render(index, limits_, std::move(held));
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
    try {
        auto qpdf = std::make_unique<QPDF>();
        qpdf->setSuppressWarnings(true);
        // The empty user password opens files that are only protected
        // against changes; others need the password.
        qpdf->processFile(path.c_str(), "");
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*qpdf).getAllPages();
        const std::vector<QPDFExc> warnings = qpdf->getWarnings();
        if (pages.empty()) {
            result.error = "the PDF file has no pages";
            return result;
        }
        std::string notice;
        if (!warnings.empty())
            notice = "the PDF file is damaged and was repaired to be read (" + Detail(warnings.front()) + ")";
        result.file = std::make_unique<PdfFile>(std::move(qpdf), std::move(pages), std::move(notice), path, limits);
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            result.error = "the PDF file is encrypted and needs a password";
        else
            result.error = "not a readable PDF file: " + Detail(e);
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
    } catch (const std::exception& e) {
        result.error = std::string("not a readable PDF file: ") + e.what();
    }
    return result;
}

}  // namespace blankpage::decode
