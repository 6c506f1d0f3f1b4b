// The page outputs of a run (--remove-blank, --blank-pages): a PDF file or a
// multi-page TIFF, as the output's name says, behind one interface, so that
// the batch keeps one set of books for both.
//
//   OutputPageData           a page encoded for one output format (made where it was judged)
//   OutputNeedsRecord        whether a format can take a page only from its record
//   OutputPage               a judged page as an output takes it
//   PageOutput::Create       check the target, make its temporary file
//   PageOutput::Add          append a page
//   PageOutput::Abandon      stop writing; the file will not be kept
//   PageOutput::KeepBackup   before Commit: the file replaced keeps a second name (--backup)
//   PageOutput::Commit       complete the file and move it into place (or copy it to standard output)
//   PageOutput::LeftOut      after Commit: what of the inputs a PDF output could not keep
//
// TIFF: a TIFF input's page of a compression the output keeps is copied as
// it came (its strips or tiles); every other page from its record, turned
// as it is shown, losslessly (TiffPageWriter). PDF: a page of a PDF input is
// the input's own page object (PdfPageWriter::AddPdfPage: nothing decoded or
// encoded again); any other page comes from its record, turned as it is
// shown, a JPEG input's with the file's own bytes as its image. Records are
// encoded where the page was judged (EncodeTiffPage, EncodeRecordImage),
// so a worker process's page and this process's own make the same file.
#pragma once

#include "bitmap/bitmap_data.h"
#include "host/encode/output_file.h"
#include "host/encode/pdf_output_document.h"
#include "host/encode/record_image.h"
#include "host/encode/tiff_writer.h"
#include "host/page/scan_page.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::encode {

// Whether an output of format can take a page of an input of kind only
// from its record (TIFF outputs always; PDF outputs unless the page is a
// PDF input's, which is copied as it is).
bool OutputNeedsRecord(OutputFormat format, page::ScanFileKind kind);

// A page as one output format takes it: TIFF strips, or a PDF page's
// image; a PDF input's page to a PDF output carries nothing (the writer
// copies it from the input).
struct OutputPageData {
    bool made = false;     // encoded (or nothing to encode: a PDF input's page to a PDF output)
    page::Status status;   // why it could not be encoded (Output, OutOfMemory); ok otherwise
    EncodedTiffPage tiff;  // for a TIFF output
    RecordImage pdf;       // for a PDF output, of a page that is not a PDF input's
};

// Encodes record (whose input is of kind; null when the script deleted the
// image) for an output of format into *data, unless it was already. What
// the page's reading left beside the record (decoded, whose record is not
// used) decides how: a TIFF input's page that decoded kept as stored
// (storedTiff) is copied to a TIFF output as it came; a JPEG input's bytes
// (originalJpeg) are a PDF output's image; any other page is encoded from
// record, turned first as the page is shown (decoded.shown). Never throws:
// memory shortage is data->status.
void EncodeOutputPage(OutputFormat format, page::ScanFileKind kind, const BitmapData* record,
                      const page::PageResult& decoded, OutputPageData* data);

// A judged page on its way to an output. Nothing is owned; everything must
// live through the Add call.
struct OutputPage {
    const std::string* file = nullptr;                      // the input file's path
    std::uint32_t index = 0;                                // the page in it, 0-based
    page::ScanFileKind kind = page::ScanFileKind::Unknown;  // the input's kind
    const OutputPageData* data = nullptr;                   // the page encoded for the output's format
};

// The name of a page output that goes to standard output.
constexpr const char* kStandardOutput = "-";

class PageOutput {
public:
    // Checks target as OutputFile::Create does and makes the temporary file;
    // the format is format, or when Unknown comes from target's name
    // (OutputFormatFromName, role Pages), which must be one (else Usage).
    // The failure of OutputFile::Create otherwise. pdf: how a PDF output
    // reads its inputs and is written. Target kStandardOutput ("-") writes
    // the file to a temporary file of system::TemporaryFolder() and copies
    // it to standard output at Commit (format must be given then).
    static page::Result<std::unique_ptr<PageOutput>> Create(const std::string& target, bool replace,
                                                            const PdfOutputSettings& pdf = {},
                                                            OutputFormat format = OutputFormat::Unknown);
    ~PageOutput();
    PageOutput(const PageOutput&) = delete;
    PageOutput& operator=(const PageOutput&) = delete;

    const std::string& Target() const { return target_; }
    OutputFormat Format() const { return format_; }
    // Appends page, which summaries call name. A failure (Output) when it
    // cannot be written, or when an earlier page turned out not to be (a PDF
    // output does a page's work on its writer's thread): the message then
    // starts with that page's name ("scan.pdf page 3: ..."). The output has
    // failed then and takes no more pages. After Abandon pages are ignored
    // (ok); once failed, they are refused with the failure told already (an
    // Output failure without a message).
    page::Status Add(const OutputPage& page, const std::string& name);
    bool Failed() const { return failed_; }
    // The names of the pages added, in order.
    const std::vector<std::string>& Pages() const { return pages_; }
    // Stops writing and frees what the writer holds; the temporary file is
    // removed with the object, never committed.
    void Abandon();
    // At Commit, once the file is complete and on disk and before it takes
    // the target's name, the file the target names gets backup as a second
    // name (system::LinkBackup; replace: a backup name that is taken is
    // replaced). A backup that cannot be made fails the Commit, the target
    // left as it was.
    void KeepBackup(std::string backup, bool replace) {
        backup_ = std::move(backup);
        replaceBackup_ = replace;
    }
    // Completes the file (at least one page was added, not abandoned, not
    // failed) and moves it into place, or copies it to standard output. A
    // failure (its message starting with a page's name when it is about one
    // page) when it cannot.
    page::Status Commit();
    // After Commit succeeded: each part of the inputs a PDF output does not
    // keep, with why (PdfOutputDocument::LeftOut); empty for TIFF.
    const std::vector<std::string>& LeftOut() const { return leftOut_; }

    class Writer;

private:
    PageOutput(std::string target, std::unique_ptr<OutputFile> file, OutputFormat format, PdfOutputSettings pdf);
    // failure of the writer with the name of the page it is about before
    // its message, when that is an earlier page than the one being added.
    page::Status NameFailedPage(page::Status failure) const;

    std::string target_;  // as given; "standard output" for kStandardOutput
    std::unique_ptr<OutputFile> file_;
    bool toStandardOutput_ = false;  // copied to standard output at Commit, never moved into place
    std::string backup_;             // KeepBackup's; "" for none
    bool replaceBackup_ = false;
    OutputFormat format_;
    std::unique_ptr<Writer> writer_;  // opened at the first page
    PdfOutputSettings pdf_;
    std::vector<std::string> pages_;
    std::vector<std::string> leftOut_;
    bool failed_ = false;
    bool abandoned_ = false;
};

}  // namespace blankpage::encode
