// A scanned page's image XObject decoded from its own samples into a page
// record: the stream's filters (general ones through qpdf, the image codecs
// through their libraries), the colour space, the Decode array.
//
//   DecodeScannedImage   the record of a page's one image, or why not
//
// Colour spaces: DeviceGray, CalGray -> format 5 (1-bit with Decode [0 1]
// or [1 0]: format 6); DeviceRGB, CalRGB -> 3; DeviceCMYK -> 3 through the
// plain CMYK conversion; ICCBased by its component count; Indexed over any
// of these -> 8 with the palette; image masks -> 6 (painted pixels black).
#pragma once

#include "host/decode/pdf_page_layout.h"
#include "host/page/scan_page.h"

#include <qpdf/QPDF.hh>

#include <string>

namespace blankpage::decode {

struct ImageDecode {
    page::PageResult page;     // the record, or the page error (damaged data, over the limits)
    bool unsupported = false;  // the image path does not handle this image: render the page instead
    std::string why;           // with unsupported: what it is
    // With unsupported: memory the page had reserved before that was found
    // out (rare: a JPEG 2000 codestream behind other filters), for the
    // rendering to use; empty otherwise.
    page::MemoryReservation held;
};

// Decodes scanned.image (found on a page of qpdf, whose UserUnit is
// userUnit). The record's resolution comes from the image's placement
// unless limits.resolution is set. Pages beyond limits.maxPixels are
// refused before their samples are decoded. Memory: the record and the
// decoding scratch (the encoded data, what the codec's library takes) are
// reserved from limits.memory before they are allocated, once the codec has
// read its data's header; the record's share stays with the page, and with
// turnedCopy (the page is shown turned, and an output is written from its
// turned copy) room for a second record as well. May throw qpdf's
// exceptions and std::bad_alloc; the caller makes them page errors.
ImageDecode DecodeScannedImage(QPDF& qpdf, const ScannedImage& scanned, double userUnit,
                               const page::DecodeLimits& limits, bool turnedCopy = false);

}  // namespace blankpage::decode
