// A bitmap record as the image of a PDF page, encoded without the PDF
// library: what a worker process makes for the PDF output its run writes.
//
//   RecordImage         the image's dictionary entries, filter, parameters and data
//   EncodeRecordImage   a record (and its JPEG file's bytes) as a RecordImage
//   EncodeG4            a 1-bit record's pixels as CCITT G4 data (libtiff)
#pragma once

#include "bitmap/bitmap_data.h"
#include "host/encode/output_file.h"

#include <cstdint>
#include <string>

namespace blankpage::encode {

struct RecordImage {
    std::uint32_t width = 0, height = 0;
    std::uint32_t resolution = 0;  // dots per inch; 0: 300 is taken
    std::string entries;           // "/Width .. /Height .. /BitsPerComponent .. /ColorSpace .." [/Decode ..]
    std::string filter;            // "/DCTDecode", "/CCITTFaxDecode" or "/FlateDecode"
    std::string decodeParms;       // the DecodeParms dictionary, "" for none
    std::string data;              // the stream's encoded bytes
};

// record as a page image: format 6 as CCITT G4, originalJpeg (when its size
// and components match the record) as DCTDecode with those very bytes,
// formats 3, 5 and 8 Flate-compressed (zlib; 8 with an Indexed colour space
// of its palette). An Output failure (OutOfMemory) when the record cannot
// be encoded.
page::Status EncodeRecordImage(const BitmapData& record, const std::string& originalJpeg, RecordImage* image);

// record (format 6) as G4 data with 1 for black, as CCITTFaxDecode with
// /K -1 and /BlackIs1 false reads it; an Output failure (OutOfMemory) when
// it cannot be encoded.
page::Result<std::string> EncodeG4(const BitmapData& record);

}  // namespace blankpage::encode
