// PDF fixtures of the host tests: a page pattern defined in gray levels, the
// image stream of every codec and colour space the reader handles made from
// it, and one-page documents around them.
//
//   Pattern            the gray level the reader must give at each pixel
//   ImageCase          a named image stream (codec, colour space) and what the reader makes of it
//   ImageCases         every case, the table the decode tests run
//   ScannedDocument    a one-page PDF that paints an image over the whole page
//   WhiteFaxImage      a blank page's image: white, CCITT G4
//   RawStream, PageImage, QpdfCheckPasses   looking into PDF outputs
#pragma once

#include "bitmap/bitmap_data.h"
#include "fixtures/pdf_sample_writer.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <string>
#include <vector>

// White paper, a black block and a mid-gray block: level at (x, y) of a
// width x height page.
std::uint8_t Pattern(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, bool twoLevels);

struct ImageCase {
    std::string name;
    PdfSampleImage image;
    std::int32_t format;      // the record format the reader makes
    int tolerance;            // largest difference from the pattern (0: exact)
    bool twoLevels;           // the pattern has no mid-gray (1-bit images)
    bool calibrated = false;  // Poppler applies the calibration this path reads as device values
};

// Every case at width x height pixels.
std::vector<ImageCase> ImageCases(std::uint32_t width, std::uint32_t height);

// One page of width x height pixels at dpi, painted by image over the
// whole page, with extraContent after the image (e.g. an OCR text layer).
PdfSampleDocument ScannedDocument(const PdfSampleImage& image, std::uint32_t dpi, const std::string& extraContent = "");

// A white width x height image, CCITT G4 (a blank scanned page).
PdfSampleImage WhiteFaxImage(std::uint32_t width, std::uint32_t height);

// A stream's bytes as stored.
std::string RawStream(QPDFObjectHandle stream);
// The image /Im0 of a page's resources (null when it has none).
QPDFObjectHandle PageImage(QPDFObjectHandle page);
// Whether qpdf --check (Debian package qpdf) finds path sound.
bool QpdfCheckPasses(const std::string& path);
