// Writers of sample PDF files (through qpdf) and the encoders that make
// their image streams from sample pages: the examples generator, the tests
// and the benchmarks make their PDFs with them.
//
//   PdfSampleImage / PdfSamplePage / PdfSampleDocument   what to write
//   WriteSamplePdf        the document to a file (optionally encrypted)
//   EncodeFax             1-bit samples as CCITT G4 or G3 (libtiff)
//   EncodeJpegBytes       8-bit samples as a JPEG (libjpeg)
//   EncodeJpx             8-bit samples as a JPEG 2000 codestream or JP2 file (OpenJPEG)
//   EncodeFlate           bytes compressed with zlib
//   PackedSamples         a sample image's rows as PDF stores samples (big-endian, MSB first)
//   Jbig2GenericPage      1-bit samples as an embedded JBIG2 stream (one MMR generic region)
//   ScannedPageContent    the content stream that paints /Im0 over a page
#pragma once

#include "host/tools/sample_writers.h"

#include <cstdint>
#include <string>
#include <vector>

struct PdfSampleImage {
    std::string data;         // the stream's bytes as stored (already encoded)
    std::string filter;       // the /Filter value in PDF syntax ("/DCTDecode", "[/FlateDecode /DCTDecode]"), or ""
    std::string decodeParms;  // the /DecodeParms value in PDF syntax, or ""
    std::string colourSpace;  // the /ColorSpace value in PDF syntax, or "" (masks, JPX)
    int iccComponents = 0;    // instead: [/ICCBased profile] with a profile stream of /N this many
    std::string iccProfile;   // the profile's bytes
    std::uint32_t width = 0, height = 0;
    int bits = 8;  // /BitsPerComponent; 0 leaves it out
    bool imageMask = false;
    std::string decode;   // the /Decode array in PDF syntax, or ""
    std::string extra;    // more dictionary entries in PDF syntax, e.g. "/JBIG2Globals 5 0 R"
    std::string globals;  // with a JBIG2 image: the data of a /JBIG2Globals stream to add
};

struct PdfSamplePage {
    double widthPoints = 595.276, heightPoints = 841.89;  // A4
    std::vector<PdfSampleImage> images;                   // painted as /Im0, /Im1, ...
    std::string content;                                  // the content stream; /F1 is Helvetica
    std::vector<std::uint32_t> linksTo;                   // link annotations to these pages (0-based)
    int rotate = 0;                                       // /Rotate
};

struct PdfOutlineItem {
    std::string title;
    int page = -1;          // 0-based destination page, -1 none
    int parent = -1;        // index of the parent item in the list, -1 top level
    std::string namedDest;  // use this named destination instead of an explicit one
};

struct PdfSampleDocument {
    std::vector<PdfSamplePage> pages;
    std::string title;  // /Info /Title, "" none
    std::vector<PdfOutlineItem> outline;
    std::vector<std::pair<std::string, int>> namedDests;  // name, 0-based page (a name tree, in this order)
    std::string userPassword, ownerPassword;              // encrypted (AES-256) when either is set
};

// Writes document to path; false with error on failure.
bool WriteSamplePdf(const std::string& path, const PdfSampleDocument& document, std::string* error);

// image: 1 bit per pixel, 1 = black (min-is-white). k < 0: G4; 0: G3 1-D;
// > 0: G3 2-D. G3 data has its EOL codes; byteAlign puts fill bits before
// them (G3) or starts every row on a byte (k == 0 without EOL: the
// Modified Huffman rows of TIFF compression 2). Empty on failure.
std::string EncodeFax(const SampleImage& image, int k, bool byteAlign = false);

// image: 8-bit, 1, 3 or 4 channels; 4 channels are stored Adobe-inverted
// when adobeInverted. Empty on failure.
std::string EncodeJpegBytes(const SampleImage& image, int quality, bool adobeInverted = false);

// image: 8-bit, 1, 3 or 4 channels, lossless (reversible 5/3 wavelet).
// jp2: a JP2 file, else a bare codestream. Empty on failure.
std::string EncodeJpx(const SampleImage& image, bool jp2);

std::string EncodeFlate(const std::string& bytes);

std::string PackedSamples(const SampleImage& image);

// image: 1 bit per pixel, 1 = black. The page information and one
// immediate generic region coded with MMR (PDF embeds no end of page).
std::string Jbig2GenericPage(const SampleImage& image);

// "q W 0 0 H 0 0 cm /Im0 Do Q" for a page of widthPoints x heightPoints.
std::string ScannedPageContent(double widthPoints, double heightPoints);
