// OpenJPEG's adapter: JPEG 2000 data (a PDF image's, or a .jp2 or .j2k
// file's) decoded from memory, strictly, its messages to the decode's sink.
//
//   DecodeJpx       JPXDecode: 8-bit samples, 1, 3 or 4 components
//   DecodeJpxFile   a JPEG 2000 file: its own size and components, an opacity one kept
//
// OpenJPEG reports through the error and warning handlers set on each
// codec, whose user data is the decode's own sink. It keeps no
// process-wide state: decodes on several threads need no lock. The decoder
// follows pdf_codecs.h's rules (the whole image or a failure; prepare
// called once).
#pragma once

#include "host/codec/pdf_codecs.h"

#include <cstdint>
#include <functional>
#include <string>

namespace blankpage::codec {

// wantComponents: the image's colour space's component count, or 0 to take
// the codestream's own (1, 3 or 4 delivered, an alpha component left out).
page::Result<CodecOutcome> DecodeJpx(const std::string& data, std::uint32_t width, std::uint32_t height,
                                     int wantComponents, const PrepareRows& prepare);

// What a JPEG 2000 file's header says, for the reader to make its record.
struct JpxFileImage {
    std::uint32_t width = 0, height = 0;
    int colours = 1;                 // 1 gray, 3 RGB (sYCC turned to RGB), 4 CMYK
    bool alpha = false;              // one more sample a pixel after the colours: the opacity (255 opaque)
    bool bilevel = false;            // one gray component of 1 bit
    std::uint32_t resolution = 0;    // dpi: a JP2 file's capture resolution (resc), else its display one (resd); 0 none
    std::uint64_t libraryBytes = 0;  // what OpenJPEG takes to decode it, besides the data
};
// Called once the header is read; gives where the rows go: colours (+ 1
// with alpha) 8-bit samples a pixel, top row first.
using PrepareJpxFileRows = std::function<page::Result<RowTarget*>(const JpxFileImage& image)>;

// Decodes a whole JPEG 2000 file (a JP2 file or a bare codestream) from
// data into the rows prepare gives. Gray, RGB or CMYK components of 1 to 16
// bits at full size, and one opacity component (the file's channel
// definitions say which, else the second of two or the fourth of four that
// are no CMYK). The colour space is OpenJPEG's, else the JP2 file's colour
// box's (OpenJPEG tells it only once the image is decoded). An Input failure for damaged data (OpenJPEG's words) and
// for images of other components, OutOfMemory, or prepare's failure.
page::Status DecodeJpxFile(const std::string& data, const PrepareJpxFileRows& prepare);

}  // namespace blankpage::codec
