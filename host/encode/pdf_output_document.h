// The document a PDF output is built in (qpdf), page by page, and its
// writing. PdfPageWriter drives it from its own thread; it is not safe to
// use from two threads at once.
//
//   PdfOutputDocument::AddPdfPage    the next page: a page of an input PDF, as it is
//   PdfOutputDocument::AddImagePage  the next page: one image over the page
//   PdfOutputDocument::Write         prune references to pages not written, write the file
//
//   PdfOutputDocument::LeftOut      after Write: what of the inputs the output could not keep
//
// A copied page is the input's own page object with its resources, content
// streams, text layer and annotations; stream bytes are copied as stored. An
// input is opened (and the page's objects read) when its page is added; the
// pages are copied into the output and the stream data is read at Write,
// when the set of pages written from each input is known, so that links,
// outline items and named destinations to pages left out are dropped before
// anything refers to them. Write adds the document information of the first
// PDF input and, from every PDF input, the outline items and named
// destinations that lead to a written page (a name taken by an earlier
// input gets "+1", and the links of its input follow it), the form fields
// of the written pages (qpdf's QPDFAcroFormDocumentHelper; a clashing name
// gets "+1" too) and the parts of pdf_document_parts.h: labels, metadata,
// attachments, the structure tree, layers, the open action, viewer
// settings; it writes the highest PDF version of the inputs, and keeps the
// encryption of an input that all the pages come from. The image data of
// image pages waits in an anonymous temporary file until Write.
#pragma once

#include "host/encode/record_image.h"
#include "host/page/scan_page.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::encode {

// How PDF outputs read their inputs and are written.
struct PdfOutputSettings {
    std::string password;    // opens encrypted PDF inputs ("": the empty user password)
    bool linearize = false;  // --linearize: written linearized (qpdf's QPDFWriter::setLinearization)
    // --max-memory: bounds what an input's structure may inflate to, as the
    // reader's (codec::PdfLimitsFor)
    std::uint64_t maxMemoryBytes = page::kDefaultMaxMemoryBytes;
};

class PdfOutputDocument {
public:
    // An empty document. Throws std::bad_alloc when memory is short.
    explicit PdfOutputDocument(PdfOutputSettings settings = {});
    ~PdfOutputDocument();
    PdfOutputDocument(const PdfOutputDocument&) = delete;
    PdfOutputDocument& operator=(const PdfOutputDocument&) = delete;

    // Appends page pageIndex (0-based) of the PDF file sourcePath: opens the
    // file on first use (kept open until the document is destroyed) and
    // reads the page's objects. The file is read as the reader reads it,
    // its structure and page tree bounded (codec::ReadBoundedPdf,
    // codec::BoundedPages), through OpenPdfFileSource. A page added again
    // comes from another open of the file, so that each copy is an object of
    // its own. An Output failure when the file cannot be opened or has no
    // such page; the reader's Input failure when its structure goes beyond
    // its bounds.
    page::Status AddPdfPage(const std::string& sourcePath, std::uint32_t pageIndex);

    // Appends a page showing image (EncodeRecordImage); the data moves to
    // the temporary file. An Output failure when it cannot.
    page::Status AddImagePage(RecordImage& image);

    // Writes the document to fd, an open descriptor of an empty file, which
    // it closes (name: the file's name in the document's /ID); an Output
    // failure when it cannot, or when no page was added.
    page::Status Write(int fd, const std::string& name);
    // The same to a file of one's own at path (created or emptied), for
    // tests and tools: outputs come through OutputFile's descriptor.
    page::Status Write(const std::string& path);

    // After Write: each part of the inputs the output does not keep, with
    // why ("the open action (/OpenAction: it leads to in.pdf page 2, which is
    // not in this output)"); empty when it keeps everything.
    const std::vector<std::string>& LeftOut() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace blankpage::encode
