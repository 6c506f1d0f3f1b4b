// A TIFF page as its file stores it: the compressed strips or tiles, byte
// for byte, and the tags that describe them, which a TIFF output copies
// instead of encoding the page again (the TIFF reader makes it, the TIFF
// writer writes it; the values are TIFF's own tag values).
//
//   StoredTiffPage         the page's tags and its strips or tiles as stored
//   StoredTiffPage::Bytes  the bytes its strips or tiles and tables hold
//   CopiesStoredTiff       whether a compression's data is copied as it came
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::page {

struct StoredTiffPage {
    // How the data is laid out and coded.
    std::uint32_t width = 0, height = 0;
    std::uint16_t compression = 1, photometric = 0, bitsPerSample = 1, samplesPerPixel = 1;
    std::uint16_t planar = 1, fillOrder = 1, predictor = 1, sampleFormat = 1;
    bool tiled = false;
    std::uint32_t rowsPerStrip = 0;               // strips
    std::uint32_t tileWidth = 0, tileHeight = 0;  // tiles
    std::vector<std::uint16_t> extraSamples;      // ExtraSamples, when the page has any
    std::vector<std::uint16_t> colourMap;         // ColorMap: red, green, blue, 2^bitsPerSample entries each
    std::uint16_t inkSet = 0;                     // InkSet of a separated page; 0: not given
    std::uint32_t t4Options = 0, t6Options = 0;   // CCITT options; 0: not given
    std::string jpegTables;                       // JPEGTables; empty: none
    // YCbCr pages: subsampling, positioning (0: not given), and the
    // reference black and white and coefficients when given.
    std::uint16_t ycbcrSubsampling[2] = {2, 2};
    std::uint16_t ycbcrPositioning = 0;
    std::vector<float> referenceBlackWhite;  // 6 values, or none
    std::vector<float> ycbcrCoefficients;    // 3 values, or none
    // Kept as they came.
    bool hasResolution = false;
    float xResolution = 0, yResolution = 0;
    std::uint16_t resolutionUnit = 2;  // 1 none, 2 inch, 3 centimetre
    std::uint16_t orientation = 1;
    std::string iccProfile;  // InterColorProfile; empty: none
    std::string pageName;    // PageName; empty: none
    // The strips (or tiles) in the file's order: every plane's in turn for
    // separate planes.
    std::vector<std::string> chunks;

    std::uint64_t Bytes() const {
        std::uint64_t bytes = jpegTables.size() + iccProfile.size();
        for (const std::string& chunk : chunks) bytes += chunk.size();
        return bytes;
    }
};

// Whether a page of compression (TIFF's Compression value) is copied as it
// came: JPEG (7), CCITT Group 4 (4), LZW (5) and Deflate (8, 32946). Other
// pages (uncompressed, PackBits, CCITT Group 3 and run-length, old-style
// JPEG...) are encoded again, losslessly.
inline bool CopiesStoredTiff(std::uint16_t compression) {
    return compression == 7 || compression == 4 || compression == 5 || compression == 8 || compression == 32946;
}

}  // namespace blankpage::page
