// Writes PDF outputs: pages of input PDFs copied losslessly, and bitmap
// records as scanned pages, built on a thread of the writer's own while the
// caller goes on.
//
//   PdfPageWriter::Open           start an output file (and the writer's thread)
//   PdfPageWriter::AddPdfPage     the next page: a page of an input PDF, as it is
//   PdfPageWriter::AddRecordPage  the next page: a bitmap record (and its original JPEG bytes, if any)
//   PdfPageWriter::AddRecordImage the next page: a record's image EncodeRecordImage made
//   PdfPageWriter::Finish         write the file
//   PdfPageWriter::Cancel         abandon the output at once
//   PdfPageWriter::FailedPage     which page a failure was about
//   PdfPageWriter::LeftOut        after Finish: the parts of the inputs the file does not keep
//
// A copied page is the input's own page object with its resources, content
// streams, text layer and annotations; stream bytes are copied as stored (no
// image is decoded or encoded again). Links to pages that are not written
// are dropped. Finish adds the document information of the first PDF input,
// and from every PDF input the outline items and named destinations that
// lead to a written page (an item whose own page is gone stays, without a
// destination, while items under it remain), and the other parts of the
// inputs' documents (PdfOutputDocument).
//
// A record page is one image over a page of the record's size at its
// resolution: 1-bit records as CCITT G4, a JPEG input's own bytes as
// DCTDecode (the same DCT data), everything else Flate-compressed; all
// lossless; their image data waits in an anonymous temporary file until
// Finish.
//
// The work of a page (opening its input PDF and reading the page's objects,
// making an image page) is done on the writer's thread after the Add call
// has returned, a few pages behind it at most: an Add call waits while the
// pages queued hold more than 64 MiB of image data (or 256 pages). A failure
// found there is reported by the next call (Add or Finish), which returns false
// with the error; FailedPage() tells which page it was, and the writer takes
// no more pages. Input files are read again at Finish (their stream data);
// they must not change meanwhile. Cancel, or destroying the writer without
// Finish, abandons the output at once: the pages queued are dropped and the
// thread ends (an input being opened, or a page being made, first).
#pragma once

#include "bitmap/bitmap_data.h"
#include "host/encode/pdf_output_document.h"
#include "host/encode/record_image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::encode {

class PdfPageWriter {
public:
    // FailedPage() for a failure that is about no one page (writing the file).
    static constexpr std::uint32_t kNoPage = UINT32_MAX;

    // Prepares an output to be written to fd (by Finish), an open
    // descriptor of an empty file which the writer owns and closes, and
    // starts the writer's thread; name: the file's name in its /ID;
    // settings: the inputs' password, linearized output. A failure (Output;
    // OutOfMemory) when memory is short or no thread can be started (fd
    // closed then).
    static page::Result<std::unique_ptr<PdfPageWriter>> Open(int fd, const std::string& name,
                                                             const PdfOutputSettings& settings = {});
    // The same for a file of one's own at path, created at Finish, for
    // tests and tools: outputs come through OutputFile's descriptor.
    static page::Result<std::unique_ptr<PdfPageWriter>> Open(const std::string& path,
                                                             const PdfOutputSettings& settings = {});
    // Cancels (unless finished) and waits for the thread to end.
    ~PdfPageWriter();
    PdfPageWriter(const PdfPageWriter&) = delete;
    PdfPageWriter& operator=(const PdfPageWriter&) = delete;

    // Appends page pageIndex (0-based) of the PDF file sourcePath. The file
    // is opened on first use and kept open until Finish; a page added again
    // is copied again, from another open of the file. A file that cannot be
    // opened or has no such page is reported by a later call. The earlier
    // page's failure (Output) when one failed.
    page::Status AddPdfPage(const std::string& sourcePath, std::uint32_t pageIndex);

    // Appends page, a record of format 3, 5, 6 or 8 with readable pixels,
    // encoded here (EncodeRecordImage). originalJpeg: the bytes of the JPEG
    // file the record was decoded from, or empty; used as the page's image
    // when its size and components match the record, else the record is
    // Flate-compressed. An Output failure when the page cannot be encoded
    // or when an earlier page failed.
    page::Status AddRecordPage(const BitmapData& page, const std::string& originalJpeg);
    // Appends a page of image (EncodeRecordImage made it), its data as it
    // is. A failure when an earlier page failed or memory is short.
    page::Status AddRecordImage(RecordImage image);

    // Waits for the pages' work and writes the file (with qpdf); an Output
    // failure when it cannot, when a page failed, or when no page was added.
    page::Status Finish();

    // Asks the thread to stop (see above) without waiting for it; nothing is
    // written and Add and Finish calls fail from now on.
    void Cancel();

    // The pages accepted by Add calls.
    std::uint32_t PagesAdded() const;
    // After a call failed: the page (0-based, in the order added) the
    // failure is about, or kNoPage.
    std::uint32_t FailedPage() const;
    // After Finish succeeded: each part of the inputs the file does not
    // keep, with why (PdfOutputDocument::LeftOut).
    const std::vector<std::string>& LeftOut() const;

    struct State;

private:
    explicit PdfPageWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace blankpage::encode
