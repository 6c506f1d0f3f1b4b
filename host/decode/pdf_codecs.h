// The image codecs of PDF streams, each through its library, decoding into
// rows of samples as the PDF filter defines its output.
//
//   RowTarget     where decoded rows go
//   DecodeDct     DCTDecode through libjpeg: 8-bit gray, RGB or CMYK (stored values, not inverted)
//   DecodeCcitt   CCITTFaxDecode through libtiff's fax decoder: 1-bit, 0 black unless BlackIs1
//   DecodeJbig2   JBIG2Decode with its globals through jbig2dec: 1-bit, 0 black
//   DecodeJpx     JPXDecode through OpenJPEG: 8-bit samples, 1, 3 or 4 components
//
// Every decoder decodes the whole image or fails: a warning of its library
// that means missing or invented pixels (data ending early, bad codes) is a
// failure with that library's text. Sizes are checked against the image's
// own Width and Height before anything large is allocated.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Receives an image row by row, top row first. Row(y) gives the buffer for
// row y, rowBytes() long; RowDone(y) is called once the row is in it.
class RowTarget {
public:
    virtual ~RowTarget() = default;
    virtual std::uint8_t* Row(std::uint32_t y) = 0;
    virtual void RowDone(std::uint32_t y) = 0;
};

// Result of a decoder: decoded, failed (damaged data: a page error), or
// parameters this path does not handle (the page is rendered instead).
enum class CodecOutcome { Decoded, Failed, Unsupported };

// components: 1, 3 or 4, as the image's colour space has. colorTransform:
// the DecodeParms' ColorTransform (0 or 1), or -1 when not given.
CodecOutcome DecodeDct(const std::string& data, std::uint32_t width, std::uint32_t height, int components,
                       int colorTransform, RowTarget& target, std::string* error);

struct CcittParameters {
    long long k = 0;               // < 0 G4, 0 G3 one-dimensional, > 0 G3 two-dimensional
    bool blackIs1 = false;
    bool encodedByteAlign = false;
    bool endOfLine = false;
    long long columns = 1728;
};
CodecOutcome DecodeCcitt(const std::string& data, const CcittParameters& parameters, std::uint32_t width,
                         std::uint32_t height, RowTarget& target, std::string* error);

// globals: the JBIG2Globals stream's data, or empty.
CodecOutcome DecodeJbig2(const std::string& data, const std::string& globals, std::uint32_t width,
                         std::uint32_t height, RowTarget& target, std::string* error);

// prepare(components) is called once the codestream's header is read, with
// the number of colour components delivered (1, 3 or 4), and gives the
// target, or null (with error set by it) to stop. wantComponents: the
// image's colour space's component count, or 0 to take the codestream's own.
CodecOutcome DecodeJpx(const std::string& data, std::uint32_t width, std::uint32_t height, int wantComponents,
                       const std::function<RowTarget*(int components)>& prepare, std::string* error);
