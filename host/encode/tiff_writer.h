// Writes bitmap records as the pages of a multi-page TIFF file.
//
//   TiffPageWriter::Open       start a file
//   TiffPageWriter::WritePage  append one page
//   TiffPageWriter::Finish     complete the file
//
// 1-bit pages are written with CCITT Group 4 (min-is-white), gray and RGB
// pages with Deflate and the horizontal predictor, palette pages with
// Deflate and their colour map; every page keeps its resolution (per inch).
#pragma once

#include "bitmap/bitmap_data.h"

#include <cstdint>
#include <memory>
#include <string>

class TiffPageWriter {
public:
    // Creates (or truncates) the file at path. Null with error set on failure.
    static std::unique_ptr<TiffPageWriter> Open(const std::string& path, std::string* error);
    ~TiffPageWriter();
    TiffPageWriter(const TiffPageWriter&) = delete;
    TiffPageWriter& operator=(const TiffPageWriter&) = delete;

    // Appends page, a record of format 3, 5, 6 or 8 with readable pixels.
    // False with error set when it cannot be written.
    bool WritePage(const BitmapData& page, std::string* error);
    // Flushes and closes the file; false with error set on failure.
    bool Finish(std::string* error);

    std::uint32_t PagesWritten() const { return pages_; }

    struct State;

private:
    explicit TiffPageWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    std::uint32_t pages_ = 0;
};
