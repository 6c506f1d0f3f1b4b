// A bitmap record as a PDF page of one image, for PdfPageWriter: planned
// where the record is (cheap), encoded and made into objects on the writer's
// thread.
//
//   RecordImage        an image on its way to a page: size, filter, dictionary, data
//   PlanRecordImage    how a record is written, and whether its pixels must be encoded
//   EncodeRecordImage  the record's pixels as G4 or Flate data
//   MakeImagePage      the page object, made in an output document
//   EncodeG4           a 1-bit record's pixels as CCITT G4 data (libtiff)
#pragma once

#include "bitmap/bitmap_data.h"

#include <qpdf/QPDF.hh>

#include <atomic>
#include <cstdint>
#include <string>

struct RecordImage {
    std::uint32_t width = 0, height = 0;  // pixels
    double dpi = 300;                     // pixels per inch, for the page's size
    std::int32_t format = kFormatNone;    // the record's PixelFormat
    std::string filter;                   // the stream's filter: /DCTDecode, /CCITTFaxDecode or /FlateDecode
    std::string dict;                     // the image dictionary's other entries, in PDF syntax
    std::string data;                     // the stream data as stored; empty until encoded
};

// Plans record (format 3, 5, 6 or 8) as an image: originalJpeg (the bytes
// of the JPEG file it was decoded from, or empty) when its size and
// components match the record, with the data set and *needsPixels false;
// else G4 for format 6 and Flate for the others, *needsPixels true (the data
// is left to EncodeRecordImage). A page of the record's size at its
// resolution (300 when 0). False with error set when the record cannot be
// written (no readable pixels, another format).
bool PlanRecordImage(const BitmapData& record, const std::string& originalJpeg, RecordImage* image,
                     bool* needsPixels, std::string* error);

// Fills image->data (planned by PlanRecordImage for record) from record's
// pixels. stop, when not null, is read between rows: once it is true the
// encoding ends, false with error "cancelled". False with error set on
// failure.
bool EncodeRecordImage(const BitmapData& record, RecordImage* image, const std::atomic<bool>* stop,
                       std::string* error);

// A page showing image (its data set) over the whole page: an indirect page
// object of out, not yet in its page tree.
QPDFObjectHandle MakeImagePage(QPDF& out, const RecordImage& image);

// record (format 6) as G4 data with 1 for black, as CCITTFaxDecode with
// /K -1 and /BlackIs1 false reads it. Empty with error set on failure, or
// ("cancelled") when stop, read between rows, became true.
std::string EncodeG4(const BitmapData& record, std::string* error, const std::atomic<bool>* stop = nullptr);
