// Which of the image libraries' warnings mean that a page's pixels are
// missing or invented, so that the page must be an error rather than a page
// with holes (which would look blank). The rest lose no pixels and stay quiet.
//
//   TiffWarningLosesPixels      a libtiff warning raised while a page's pixels are decoded
//   JpegWarningLosesPixels      a libjpeg warning, by its message code
//   JpegTextLosesPixels         a libjpeg warning known only by its text (JPEG inside TIFF)
//   PdfJpegWarningLosesPixels   a libjpeg warning while a PDF image's DCTDecode data is decoded
//   PngWarningLosesPixels       a libpng warning, by the chunk being read
//   Jbig2MessageLosesPixels     a jbig2dec message, by its severity
//   PopplerMessageMeansDamage   a message of Poppler's while it draws a page, by its words
//   MatchesFormat               whether a text is what a printf format could have made
//
// libtiff: every warning its codecs raise while pixels are decoded means lost
// data, except the few below; warnings while a directory (the page's tags) is
// read never do, so they are not asked about. Lost data:
//   CCITT G3/G4 (Fax3Decode1D, Fax3Decode2D, Fax4Decode, Fax3DecodeRLE):
//     "Premature EOF at line", "Premature EOL at line", "Line length mismatch"
//     (a row cut short or too long; the codec fills it and goes on)
//   PackBits: "Discarding N bytes to avoid buffer overrun" (the data do not
//     fit the rows), "Terminating PackBitsDecode due to lack of data"
//   JPEG: "Improper JPEG strip/tile size" (the strip holds fewer rows or
//     columns than the page), "fractional scanline not read", and every
//     libjpeg warning of corrupt data (below) as "JPEGLib: ..."
//   JBIG "Only decoded N bytes", PixarLog "data truncated", and any warning
//     not known to be harmless (a future codec's complaint counts as damage)
//   LZW and Deflate report short or corrupt strips as errors.
// Harmless: LZW's "Old-style LZW codes" and its old codes' missing end code
// (a short strip is still an error), JPEG "strip size exceeds expected
// dimensions" (the extra rows are dropped) and "encoded with progressive
// mode", old-style JPEG's notices, "Assuming 8-bit colormap".
//
// libjpeg (JWRN_*): lost or invented pixels for JPEG_EOF (the file ends; the
// rest is filled), HIT_MARKER (a scan ends early), HUFF_BAD_CODE and
// ARITH_BAD_CODE (undecodable data), MUST_RESYNC (blocks skipped to find the
// next restart marker), BOGUS_PROGRESSION (a scan refines coefficients at
// bit positions they do not have), NOT_SEQUENTIAL (a scan header that
// contradicts its frame, so the data's meaning is unknown), TOO_MUCH_DATA
// (inside TIFF: the strip has fewer rows than asked for) and EXTRANEOUS_DATA
// once the image data has begun: libjpeg decoded every block it expected and
// found coded bytes left over, so the blocks came from the wrong bits (a
// scan with garbage in its middle often gives this warning alone) or the
// writer appended junk, which cannot be told apart. Harmless: JFIF_MAJOR,
// ADOBE_XFORM (an unknown colour transform code; the usual one is assumed),
// BOGUS_ICC (the colour profile only), and EXTRANEOUS_DATA between the
// header's segments, before any image data.
//
// libjpeg on a PDF image's DCTDecode data: a shorter list, the warnings of
// data that runs out or cannot be decoded: JPEG_EOF, HIT_MARKER,
// HUFF_BAD_CODE, MUST_RESYNC, NOT_SEQUENTIAL and BOGUS_PROGRESSION; the
// others leave the image decoded.
//
// libpng: its warnings about the image data, raised while the current
// chunk is IDAT ("Too much image data", "Extra compressed data", a bad
// check value of the compressed data, surplus IDAT chunks, palette indexes
// beyond the palette), lose pixels; warnings about other chunks (an
// ancillary chunk out of place, duplicated or invalid, which libpng
// ignores) do not. Its errors, and a CRC error in any chunk (the reader
// asks libpng to make those errors), end the page anyway.
//
// The codecs of a PDF image's data: jbig2dec's first warning or error
// means a damaged page; its debug and information messages do not. OpenJPEG in strict mode: every error and
// warning does (its information messages are not asked for). libtiff's fax
// decoder on CCITTFaxDecode data: every error and warning does, since it
// warns of lines of the wrong length and data ending early, and then
// invents the missing pixels; the fax decoder keeps the first report of
// either kind (FirstTiffReport).
//
// Poppler reports much that leaves the page drawn (a substituted font, an
// unusable colour profile, a JPEG 2000 stream read as a codestream after
// failing as a JP2 file); the messages that mean data of the page ran out
// or was unreadable make the page an error: those with "unexpected end",
// "premature", "truncat", "corrupt", "damaged", "bad ", "illegal",
// "invalid", "ran out", "too short", "end of file" or "eof" (in any case),
// unless they speak of a font or an ICC profile.
#pragma once

#include <cstdint>
#include <string>

namespace blankpage::codec {

// module, text: what libtiff's warning handler received, during decoding.
bool TiffWarningLosesPixels(const char* module, const std::string& text);

// code: a libjpeg message code (jerror.h) given as a warning; inImageData:
// the header has been read (jpeg_read_header returned).
bool JpegWarningLosesPixels(int code, bool inImageData);

// text: a formatted libjpeg warning raised while image data is decoded.
bool JpegTextLosesPixels(const std::string& text);

// code: a libjpeg message code given as a warning while DCTDecode data is decoded.
bool PdfJpegWarningLosesPixels(int code);

// chunk: the type of the chunk libpng was reading (png_get_io_chunk_type).
bool PngWarningLosesPixels(std::uint32_t chunk);

// severity: a Jbig2Severity of jbig2.h.
bool Jbig2MessageLosesPixels(int severity);

// message: one of Poppler's error callback's messages.
bool PopplerMessageMeansDamage(const std::string& message);

// True when text is exactly what format could print: literal characters
// match themselves, a numeric conversion (%d, %u, %x, %02x, %lu, ...)
// matches one or more digits (with a sign or hex digits as it allows), %s
// matches any text, %% a percent sign.
bool MatchesFormat(const std::string& text, const char* format);

}  // namespace blankpage::codec
