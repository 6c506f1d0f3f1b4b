// The PDF reader: qpdf reads the file's structure (repairing a damaged
// cross-reference table), each page is either one scanned image, decoded
// from its own samples (pdf_image), or anything else, rendered (pdf_render).
// An image page is shown turned as its placement and /Rotate say
// (PageResult::shown); a rendering is drawn turned already.
//
//   OpenPdfFile   open a PDF file: its pages, in one pass over the page tree
//
// Every page is found once at open time, so reading any page costs the
// same however many pages the file has. The file's structure is bounded
// before qpdf reads it (codec/qpdf_structure.h: its cross-reference and
// object streams inflate within a share of the memory limit; its page tree
// is walked within a depth and a count), and a page's content within the
// memory limit. Both paths reserve their page's memory from the budget of
// the limits before decoding or drawing. Each open file has its own qpdf
// document; several can read the same file on several threads. A page
// that ran out of memory leaves the document to be read again for the
// next one, whatever state qpdf was left in.
#include "host/codec/qpdf_adapter.h"
#include "host/codec/qpdf_structure.h"
#include "host/codec/qpdf_trees.h"
#include "host/decode/page_record.h"
#include "host/decode/pdf_image.h"
#include "host/decode/pdf_page_layout.h"
#include "host/decode/pdf_render.h"
#include "host/decode/readers.h"

#include <filesystem>
#include <system_error>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace blankpage::decode {

namespace {

// A document read from path within its bounds, and its pages.
struct PdfDocument {
    std::unique_ptr<QPDF> qpdf;
    std::vector<QPDFPageObjectHelper> pages;
};

std::uint64_t FileBytes(const std::string& path) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(bytes);
}

// Reads path's structure and page list (throws qpdf's exceptions: run it
// inside RunQpdf). The failure of a structure beyond its bounds.
page::Result<PdfDocument> ReadDocument(const std::string& path, const codec::PdfLimits& bounds,
                                       const std::string& password) {
    PdfDocument document;
    document.qpdf = codec::NewQpdf();
    // The empty user password opens files that are only protected
    // against changes; others need the password (--password-file).
    if (page::Status read = codec::ReadBoundedPdf(*document.qpdf, path, bounds, password); !read.ok()) return read;
    page::Result<std::vector<QPDFPageObjectHelper>> pages = codec::BoundedPages(*document.qpdf, bounds);
    if (!pages.ok()) return std::move(pages).status();
    document.pages = std::move(pages).value();
    return document;
}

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

// The bytes of the largest image of page at its depth, read from the
// images' dictionaries (no sample is read); 0 for a page without one.
std::uint64_t LargestImageBytes(QPDFPageObjectHelper& page) {
    constexpr long long kLargestSide = 1 << 20;
    std::uint64_t largest = 0;
    // Image masks too (getImages leaves them out), in form XObjects too.
    auto count = [&largest](QPDFObjectHandle& image, QPDFObjectHandle&, const std::string&) {
        QPDFObjectHandle dictionary = image.getDict();
        QPDFObjectHandle width = dictionary.getKey("/Width");
        QPDFObjectHandle height = dictionary.getKey("/Height");
        if (!width.isInteger() || !height.isInteger()) return;
        const long long columns = width.getIntValue();
        const long long rows = height.getIntValue();
        if (columns <= 0 || rows <= 0 || columns > kLargestSide || rows > kLargestSide) return;
        QPDFObjectHandle depth = dictionary.getKey("/BitsPerComponent");
        QPDFObjectHandle space = dictionary.getKey("/ColorSpace");
        const bool mask = dictionary.getKey("/ImageMask").isBool() && dictionary.getKey("/ImageMask").getBoolValue();
        const long long bits = mask || !depth.isInteger() || depth.getIntValue() <= 0 ? 1 : depth.getIntValue();
        long long components = 3;  // a colour page unless its space says otherwise
        if (mask || (space.isName() && space.getName() == "/DeviceGray")) components = 1;
        if (space.isName() && space.getName() == "/DeviceCMYK") components = 4;
        const std::uint64_t rowBytes = (static_cast<std::uint64_t>(columns) * std::min(bits, 16LL) * components + 7) /
                                       8;
        largest = std::max(largest, page::MultiplyBytes(rowBytes, static_cast<std::uint64_t>(rows)));
    };
    page.forEachXObject(true, count, [](QPDFObjectHandle object) { return object.isImage(false); });
    return largest;
}

class PdfFile final : public ScanFile {
public:
    PdfFile(PdfDocument document, std::string notice, const std::string& path, const page::DecodeLimits& limits,
            const codec::PdfLimits& bounds)
        : document_(std::move(document)),
          pageCount_(static_cast<std::uint32_t>(document_.pages.size())),
          notice_(std::move(notice)),
          path_(path),
          limits_(limits),
          bounds_(bounds),
          renderer_(path) {}

    std::uint32_t PageCount() const override { return pageCount_; }
    std::string FileNotice() const override { return notice_; }

    // The pages' largest images, summed, which is what most scanned PDFs
    // decode to; 0 (not counted) when a page has none (it is drawn) or its
    // dictionaries cannot be read. Read once, when first asked.
    std::uint64_t ListedPixelBytes() const override {
        if (listedPixelBytes_ < 0) {
            std::uint64_t bytes = 0;
            bool counted = document_.qpdf != nullptr;
            const codec::QpdfOutcome outcome = codec::RunQpdf([&] {
                for (QPDFPageObjectHelper page : document_.pages) {
                    if (!counted) return;
                    const std::uint64_t largest = LargestImageBytes(page);
                    counted = largest != 0;
                    bytes = page::AddBytes(bytes, largest);
                }
            });
            listedPixelBytes_ =
                outcome.Succeeded() && counted
                    ? static_cast<long long>(std::min<std::uint64_t>(bytes, std::numeric_limits<long long>::max()))
                    : 0;
        }
        return static_cast<std::uint64_t>(listedPixelBytes_);
    }

    page::PageResult ReadPage(std::uint32_t index) override {
        page::PageResult result;
        if (index >= pageCount_) {
            result.status = PageError("the PDF file has no page " + std::to_string(index + 1));
            return result;
        }
        page::MemoryReservation held;
        bool decodedHere = false;
        std::vector<std::string> annotations;
        const codec::QpdfOutcome outcome = codec::RunQpdf([&] {
            if (document_.qpdf == nullptr) {
                // Read again after a page that ran out of memory.
                page::Result<PdfDocument> again = ReadDocument(path_, bounds_, limits_.password);
                if (!again.ok() || again.value().pages.size() != pageCount_) {
                    result.status = again.ok() ? PageError("the file changed while it was read")
                                               : std::move(again).status();
                    decodedHere = true;
                    return;
                }
                document_ = std::move(again).value();
            }
            QPDF& qpdf = *document_.qpdf;
            QPDFPageObjectHelper& page = document_.pages[index];
            annotations = MarkupAnnotations(page);
            qpdf.getWarnings();
            ScannedImage scanned = ScannedImageOf(page, page::MemoryLimitOf(limits_));
            if (!scanned.failure.ok()) {
                result.status = std::move(scanned.failure);
                decodedHere = true;
                return;
            }
            // A content stream qpdf had to repair may hold more than it read:
            // the renderer draws what is there.
            if (scanned.found && qpdf.getWarnings().empty()) {
                // The image's samples as the page shows them: its placement
                // and the page's /Rotate. A TIFF output is written from the
                // turned copy; a PDF output copies the page itself.
                const page::PageTurn shown = PlacementTurn(scanned.placement, PageRotation(page));
                ImageDecode decoded = DecodeScannedImage(qpdf, scanned, UserUnitOf(page), limits_,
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
                document_ = PdfDocument{};  // read again for the next page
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
    PdfDocument document_;  // no document after a page that ran out of memory, until the next page
    std::uint32_t pageCount_;
    std::string notice_;
    std::string path_;
    page::DecodeLimits limits_;
    codec::PdfLimits bounds_;
    PdfRenderer renderer_;
    mutable long long listedPixelBytes_ = -1;  // ListedPixelBytes once read; -1 before
};

}  // namespace

OpenResult OpenPdfFile(const std::string& path, const page::DecodeLimits& limits) {
    OpenResult result;
    const codec::PdfLimits bounds = codec::PdfLimitsFor(FileBytes(path), page::MemoryLimitOf(limits));
    const codec::QpdfOutcome outcome = codec::RunQpdf([&] {
        page::Result<PdfDocument> read = ReadDocument(path, bounds, limits.password);
        if (!read.ok()) {
            result.status = std::move(read).status();
            return;
        }
        PdfDocument document = std::move(read).value();
        const std::vector<QPDFExc> warnings = document.qpdf->getWarnings();
        if (document.pages.empty()) {
            result.status = PageError("the PDF file has no pages");
            return;
        }
        std::string notice;
        if (!warnings.empty())
            notice = "the PDF file is damaged and was repaired to be read (" + codec::QpdfDetail(warnings.front()) +
                     ")";
        result.file = std::make_unique<PdfFile>(std::move(document), std::move(notice), path, limits, bounds);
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
