// The page outputs of a run (--remove-blank, --blank-pages): a PDF file or a
// multi-page TIFF, as the output's name says, behind one interface, so that
// the batch keeps one set of books for both.
//
//   OutputPage               a judged page as an output takes it
//   PageOutput::Create       check the target, make its temporary file
//   PageOutput::NeedsRecord  whether a page can be written only from its record
//   PageOutput::Add          append a page
//   PageOutput::Abandon      stop writing; the file will not be kept
//   PageOutput::Commit       complete the file and move it into place
//
// TIFF: every page from its record, losslessly (TiffPageWriter). PDF: a page
// of a PDF input is the input's own page object (PdfPageWriter::AddPdfPage:
// nothing decoded or encoded again); any other page comes from its record,
// a JPEG input's with the file's own bytes as its image.
#pragma once

#include "bitmap/bitmap_data.h"
#include "host/decode/scan_file.h"
#include "host/encode/output_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A judged page on its way to an output. Nothing is owned; everything must
// live through the Add call.
struct OutputPage {
    const std::string* file = nullptr;        // the input file's path
    std::uint32_t index = 0;                  // the page in it, 0-based
    ScanFileKind kind = ScanFileKind::Unknown;  // the input's kind
    const BitmapData* record = nullptr;       // the judged record; null when the engine script deleted it
    const std::string* originalJpeg = nullptr;  // a JPEG input's bytes (PageResult::originalJpeg), or null
};

class PageOutput {
public:
    // Checks target as OutputFile::Create does and makes the temporary file;
    // the format comes from target's name (OutputFormatFromName, role
    // Pages), which must be one. Null with error set on failure.
    static std::unique_ptr<PageOutput> Create(const std::string& target, bool replace, std::string* error);
    ~PageOutput();
    PageOutput(const PageOutput&) = delete;
    PageOutput& operator=(const PageOutput&) = delete;

    const std::string& Target() const { return file_->Target(); }
    OutputFormat Format() const { return format_; }
    // Whether page can be written only from its record: true for a TIFF
    // output, and for a PDF output unless page comes from a PDF input.
    bool NeedsRecord(const OutputPage& page) const;
    // Appends page, which summaries call name. False with error set when it
    // cannot be written, or when an earlier page turned out not to be (a PDF
    // output does a page's work on its writer's thread): the error then
    // starts with that page's name ("scan.pdf page 3: ..."). The output has
    // failed then and takes no more pages. After Abandon, or once failed,
    // pages are ignored (false, error empty).
    bool Add(const OutputPage& page, const std::string& name, std::string* error);
    bool Failed() const { return failed_; }
    // The names of the pages added, in order.
    const std::vector<std::string>& Pages() const { return pages_; }
    // Stops writing and frees what the writer holds; the temporary file is
    // removed with the object, never committed.
    void Abandon();
    // Completes the file (at least one page was added, not abandoned, not
    // failed) and moves it into place. False with error set on failure
    // (starting with a page's name when it is about one page).
    bool Commit(std::string* error);

    class Writer;

private:
    PageOutput(std::unique_ptr<OutputFile> file, OutputFormat format);
    // Puts the name of the page a failure of the writer is about before
    // error, when it is an earlier page than the one being added.
    void NameFailedPage(std::string* error) const;

    std::unique_ptr<OutputFile> file_;
    OutputFormat format_;
    std::unique_ptr<Writer> writer_;  // opened at the first page
    std::vector<std::string> pages_;
    bool failed_ = false;
    bool abandoned_ = false;
};
