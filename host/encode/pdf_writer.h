// Writes PDF outputs: pages of input PDFs copied losslessly, and bitmap
// records as scanned pages.
//
//   PdfPageWriter::Open           start an output file
//   PdfPageWriter::AddPdfPage     the next page: a page of an input PDF, as it is
//   PdfPageWriter::AddRecordPage  the next page: a bitmap record (and its original JPEG bytes, if any)
//   PdfPageWriter::AddRecordImage the next page: a record's image EncodeRecordImage made
//   PdfPageWriter::Finish         write the file
//
// A copied page is the input's own page object with its resources, content
// streams, text layer and annotations; stream bytes are copied as stored (no
// image is decoded or encoded again). Links to pages that are not written
// are dropped. Finish adds the document information of the first PDF input,
// and from every PDF input the outline items and named destinations that
// lead to a written page (an item whose own page is gone stays, without a
// destination, while items under it remain).
//
// A record page is one image over a page of the record's size at its
// resolution: 1-bit records as CCITT G4, a JPEG input's own bytes as
// DCTDecode (the same DCT data), everything else Flate-compressed; all
// lossless; their image data waits in an anonymous temporary file until
// Finish. Input files are read again at Finish; they must not change
// meanwhile.
#pragma once

#include "bitmap/bitmap_data.h"
#include "host/encode/record_image.h"

#include <cstdint>
#include <memory>
#include <string>

class PdfPageWriter {
public:
    // Prepares an output to be written to path (by Finish). Null with error
    // set when memory is short.
    static std::unique_ptr<PdfPageWriter> Open(const std::string& path, std::string* error);
    ~PdfPageWriter();
    PdfPageWriter(const PdfPageWriter&) = delete;
    PdfPageWriter& operator=(const PdfPageWriter&) = delete;

    // Appends page pageIndex (0-based) of the PDF file sourcePath. The file
    // is opened on first use and kept open until Finish; a page added again
    // is copied again, from another open of the file. False with error set
    // when it cannot be opened or has no such page.
    bool AddPdfPage(const std::string& sourcePath, std::uint32_t pageIndex, std::string* error);

    // Appends page, a record of format 3, 5, 6 or 8 with readable pixels.
    // originalJpeg: the bytes of the JPEG file the record was decoded from,
    // or empty; used as the page's image when its size and components match
    // the record, else the record is Flate-compressed. False with error set
    // when the page cannot be encoded.
    bool AddRecordPage(const BitmapData& page, const std::string& originalJpeg, std::string* error);
    // Appends a page of image (EncodeRecordImage), its data as it is. False
    // with error set when it cannot be added.
    bool AddRecordImage(const RecordImage& image, std::string* error);

    // Writes the file (with qpdf); false with error set on failure, or when
    // no page was added.
    bool Finish(std::string* error);

    std::uint32_t PagesAdded() const;

    struct State;

private:
    explicit PdfPageWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
