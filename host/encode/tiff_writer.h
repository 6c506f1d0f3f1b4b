// Writes bitmap records as the pages of a multi-page TIFF file.
//
//   EncodeTiffPage                 a record's page compressed: its strips and tags, for any thread or process
//   TiffPageWriter::Open           start a file
//   TiffPageWriter::WritePage      append one page from its record
//   TiffPageWriter::WriteEncoded   append one page EncodeTiffPage made
//   TiffPageWriter::Finish         complete the file
//
// 1-bit pages are written with CCITT Group 4 (min-is-white), gray and RGB
// pages with Deflate and the horizontal predictor, palette pages with
// Deflate and their colour map; every page keeps its resolution (per inch).
// WritePage is EncodeTiffPage then WriteEncoded: a page encoded in a worker
// process gives the same file as one encoded where it is written.
#pragma once

#include "bitmap/bitmap_data.h"
#include "host/encode/output_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::encode {

// A page compressed as its TIFF strips, with what its directory needs.
struct EncodedTiffPage {
    std::uint32_t width = 0, height = 0, resolution = 0;
    std::int32_t format = 0;  // the record's: 3, 5, 6 or 8
    std::uint32_t rowsPerStrip = 0;
    std::vector<std::uint16_t> colourMap;  // format 8: red, green, blue, 256 entries each
    std::vector<std::string> strips;       // compressed, in order
};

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
