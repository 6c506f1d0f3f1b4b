// A bitmap record as a PDF page of one image, for PdfPageWriter.
//
//   MakeRecordPage   the page object, made in an output document
//   EncodeG4         a 1-bit record's pixels as CCITT G4 data (libtiff)
#pragma once

#include "bitmap/bitmap_data.h"

#include <qpdf/QPDF.hh>

#include <string>

// A page of record's size at its resolution (300 when 0) showing record:
// format 6 as CCITT G4, originalJpeg (when its size and components match the
// record) as DCTDecode, formats 3, 5 and 8 Flate-compressed (8 with an
// Indexed colour space of its palette). An indirect page object of out not
// yet in its page tree; null with error set when the record cannot be
// written.
QPDFObjectHandle MakeRecordPage(QPDF& out, const BitmapData& record, const std::string& originalJpeg,
                                std::string* error);

// record (format 6) as G4 data with 1 for black, as CCITTFaxDecode with
// /K -1 and /BlackIs1 false reads it. Empty with error set on failure.
std::string EncodeG4(const BitmapData& record, std::string* error);
