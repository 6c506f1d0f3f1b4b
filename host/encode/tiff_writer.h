// Writes bitmap records, and TIFF pages copied as they came, as the pages
// of a multi-page TIFF file.
//
//   EncodeTiffPage                 a record's page compressed: its strips and tags, for any thread or process
//   CopiedTiffPage                 a TIFF input's page as stored, to be copied: its strips or tiles and tags
//   TiffPageWriter::Open           start a file
//   TiffPageWriter::WritePage      append one page from its record
//   TiffPageWriter::WriteEncoded   append one page EncodeTiffPage or CopiedTiffPage made
//   TiffPageWriter::Finish         complete the file
//
// 1-bit pages are written with CCITT Group 4 (min-is-white), gray and RGB
// pages with Deflate and the horizontal predictor, palette pages with
// Deflate and their colour map; every page keeps its resolution (per inch).
// A copied page keeps its strips or tiles byte for byte (libtiff's raw
// writes) with the tags that describe them (compression, photometric, bits
// and samples, planes, fill order, predictor, JPEG tables, YCbCr
// subsampling, positioning and reference values, extra samples, colour
// map, ink set, CCITT options) and its resolution, ICC profile, page name
// and orientation. WritePage is EncodeTiffPage then WriteEncoded: a page
// encoded in a worker process gives the same file as one encoded where it
// is written.
#pragma once

#include "bitmap/bitmap_data.h"
#include "host/encode/output_file.h"
#include "host/page/stored_tiff_page.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::encode {

// A page compressed as its TIFF strips, with what its directory needs; or
// a TIFF input's page copied as it came (copied set, the rest unused).
struct EncodedTiffPage {
    std::uint32_t width = 0, height = 0, resolution = 0;
    std::int32_t format = 0;  // the record's: 3, 5, 6 or 8
    std::uint32_t rowsPerStrip = 0;
    std::vector<std::uint16_t> colourMap;                // format 8: red, green, blue, 256 entries each
    std::vector<std::string> strips;                     // compressed, in order
    std::shared_ptr<const page::StoredTiffPage> copied;  // shared with the page's other outputs
};

// The page stored, written as it came (its data is not copied again).
EncodedTiffPage CopiedTiffPage(std::shared_ptr<const page::StoredTiffPage> stored);

// Compresses page, a record of format 3, 5, 6 or 8 with readable pixels;
// an Output failure (OutOfMemory) when it cannot be encoded.
page::Status EncodeTiffPage(const BitmapData& page, EncodedTiffPage* encoded);

class TiffPageWriter {
public:
    // Writes to fd, an open descriptor of an empty file, which the writer
    // owns and closes (at Finish, or at once when it cannot be used); name
    // for libtiff's messages. An Output failure when it cannot.
    static page::Result<std::unique_ptr<TiffPageWriter>> Open(int fd, const std::string& name);
    // The same for a file of one's own at path, created or emptied, for
    // tests and tools: outputs come through OutputFile's descriptor.
    static page::Result<std::unique_ptr<TiffPageWriter>> Open(const std::string& path);
    ~TiffPageWriter();
    TiffPageWriter(const TiffPageWriter&) = delete;
    TiffPageWriter& operator=(const TiffPageWriter&) = delete;

    // Appends page, a record of format 3, 5, 6 or 8 with readable pixels;
    // an Output failure when it cannot be written.
    page::Status WritePage(const BitmapData& page);
    // Appends a page EncodeTiffPage made; an Output failure when it cannot
    // be written.
    page::Status WriteEncoded(const EncodedTiffPage& page);
    // Flushes and closes the file; an Output failure when it cannot.
    page::Status Finish();

    std::uint32_t PagesWritten() const { return pages_; }

    struct State;

private:
    explicit TiffPageWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    std::uint32_t pages_ = 0;
};

}  // namespace blankpage::encode
