// The image codecs of PDF streams, each through its library's adapter,
// decoding into rows of samples as the PDF filter defines its output.
//
//   RowTarget     where decoded rows go
//   PrepareRows   makes the RowTarget once a decoder knows what it needs
//   CcittHasMode  whether libtiff's fax decoder reads data of these parameters
//   DecodeDct     DCTDecode through libjpeg: 8-bit gray, RGB or CMYK (stored values, not inverted)
//   DecodeCcitt   CCITTFaxDecode through libtiff's fax decoder: 1-bit, 0 black unless BlackIs1
//
// JBIG2Decode and JPXDecode, whose libraries serve nothing else, are their
// adapters' own: DecodeJbig2 (jbig2_adapter.h), DecodeJpx (openjpeg_adapter.h).
//
// Every decoder decodes the whole image or fails: a warning of its library
// that means missing or invented pixels (data ending early, bad codes) is a
// failure with that library's text. Sizes are checked against the image's
// own Width and Height before anything large is allocated. Each decoder
// calls prepare once, after the data's header is read and before its
// library allocates the image, so that the caller reserves the memory and
// makes the record; a decoder that finds parameters it does not handle
// says so (Unsupported) before that call, never after. A failure is the
// page's: Input for damaged data, OutOfMemory when memory runs out ("out of
// memory while decoding the page"), or the failure prepare gave.
#pragma once

#include "host/page/status.h"

#include <cstdint>
#include <functional>
#include <string>

namespace blankpage::codec {

// Receives an image row by row, top row first. Row(y) gives the buffer for
// row y, rowBytes() long; RowDone(y) is called once the row is in it.
class RowTarget {
public:
    virtual ~RowTarget() = default;
    virtual std::uint8_t* Row(std::uint32_t y) = 0;
    virtual void RowDone(std::uint32_t y) = 0;
};

// What a decoder that did not fail did: decoded, or found parameters this
// path does not handle (the page is rendered instead).
enum class CodecOutcome { Decoded, Unsupported };

// Called by a decoder with the colour components it delivers (1, 3 or 4)
// and the bytes its library will take to decode the image (besides the
// encoded data, which the caller holds); gives where the rows go, or a
// failure that stops the decoder, which returns it.
using PrepareRows = std::function<page::Result<RowTarget*>(int components, std::uint64_t libraryBytes)>;

// The failure of a decoder whose library ran out of memory.
inline page::Status CodecOutOfMemory() {
    return page::Status(page::Failure::OutOfMemory, "out of memory while decoding the page");
}

// components: 1, 3 or 4, as the image's colour space has. colorTransform:
// the DecodeParms' ColorTransform (0 or 1), or -1 when not given.
page::Result<CodecOutcome> DecodeDct(const std::string& data, std::uint32_t width, std::uint32_t height, int components,
                                     int colorTransform, const PrepareRows& prepare);

struct CcittParameters {
    long long k = 0;  // < 0 G4, 0 G3 one-dimensional, > 0 G3 two-dimensional
    bool blackIs1 = false;
    bool encodedByteAlign = false;
    bool endOfLine = false;
    long long columns = 1728;
};
// Whether libtiff's fax decoder has a mode for the parameters (G4; G3 with
// EOL codes; byte-aligned Modified Huffman rows); DecodeCcitt is
// Unsupported for the others.
bool CcittHasMode(const CcittParameters& parameters);
page::Result<CodecOutcome> DecodeCcitt(const std::string& data, const CcittParameters& parameters, std::uint32_t width,
                                       std::uint32_t height, const PrepareRows& prepare);

}  // namespace blankpage::codec
