// libjpeg's adapter: a decoder whose error manager is set up here, its errors and warnings to a sink the caller owns.
//
//   JpegMessages         libjpeg's first error, or the warning of lost pixels that ended a decode
//   JpegWarningRule      which of libjpeg's warnings end a decode (decoder_warnings.h)
//   JpegDecoder          a jpeg_decompress_struct and its error manager; every step says whether it succeeded
//   LibjpegDecodeBytes   libjpeg's memory for a decoder whose header is read
//
// libjpeg reports an error by calling the error manager's error_exit, which
// must not return: it jumps (longjmp) back into the JpegDecoder step that
// called libjpeg, which returns false. The jump crosses libjpeg's frames
// only, never the caller's, so callers hold whatever objects they like.
// libjpeg keeps no state outside its structs: decoders on several threads
// need no lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <jpeglib.h>

namespace blankpage::codec {

struct JpegMessages {
    std::string text;      // libjpeg's formatted message; empty while none ended the decode
    int code = 0;          // its message code (jerror.h)
    bool warning = false;  // text is a warning (of lost pixels, by the rule), not an error
};

enum class JpegWarningRule {
    None,      // no warning ends the decode (a header is only looked at)
    JpegFile,  // JpegWarningLosesPixels: a JPEG file read as a page
    PdfData,   // PdfJpegWarningLosesPixels: the DCTDecode data of a PDF image
};

class JpegDecoder {
public:
    // messages: where libjpeg's error (or ending warning) goes; outlives
    // the decoder. mostScans: more scans than this (a progressive file
    // decoded over and over) stop the decode, TooManyScans (0: no limit).
    // A decoder libjpeg could not create fails its every step.
    JpegDecoder(JpegMessages& messages, JpegWarningRule rule, int mostScans = 0);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // The steps of a decode, in this order (jpeg_mem_src or jpeg_stdio_src,
    // jpeg_read_header, jpeg_start_decompress, jpeg_read_scanlines,
    // jpeg_finish_decompress). Each returns false when libjpeg raised an
    // error or a warning that ends the decode (in messages), or the scans
    // ran over mostScans; every step after that fails too. bytes and file
    // must outlive the decoder.
    bool ReadFrom(const std::string& bytes);
    bool ReadFrom(std::FILE* file);
    bool ReadHeader();
    bool Start();
    bool ReadRow(JSAMPROW row);
    bool Finish();

    // The decompressor's fields (sizes, colour spaces, the rows read) and
    // its parameters, set between the steps.
    jpeg_decompress_struct& Decompressor();
    const jpeg_decompress_struct& Decompressor() const;
    // The decode stopped because its scans ran over mostScans.
    bool TooManyScans() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// What libjpeg allocates to decode the image of decoder (after
// jpeg_read_header): its tables and a few rows of samples, and for data of
// several scans (progressive JPEG) every coefficient of the image (a block
// of 64 two-byte values per 8 x 8 samples, as jdcoefct.c sizes it). Bytes,
// saturating.
std::uint64_t LibjpegDecodeBytes(const jpeg_decompress_struct& decoder);

}  // namespace blankpage::codec
