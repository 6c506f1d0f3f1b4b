// Hostile scan files for the decoder tests, made at test time: pages cut
// short, damaged bytes, sizes their data do not hold. Each maker writes the
// file at a path and returns its bytes.
//
//   RawTiffPage, WriteRawTiff   a one-page TIFF whose one strip is stored as given
//   StoredStrip                 page 1's first strip as the file stores it
//   ClassicTiff                 a little-endian TIFF built from tag entries, without libtiff
//   FaxScan                     a 1-bit page: white rows, then rows of black bars
//   PngChunk, SplitPng, JoinPng PNG files as chunk lists, CRCs computed
//   WriteJpegScans              a gray JPEG with restart markers or a scan script
//   Crc32                       the CRC of PNG chunks
#pragma once

#include "host/tools/sample_writers.h"

#include <cstdint>
#include <string>
#include <vector>

struct RawTiffPage {
    std::uint32_t width = 0, height = 0;
    std::uint32_t rowsPerStrip = 0;  // 0: the whole page in one strip
    std::uint16_t bitsPerSample = 1, samplesPerPixel = 1;
    std::uint16_t photometric = 0;   // PHOTOMETRIC_*
    std::uint16_t compression = 1;   // COMPRESSION_*
    std::string strip;               // the stored (compressed) bytes of strip 0
};

// Writes the page with libtiff, its strip as given (TIFFWriteRawStrip).
std::string WriteRawTiff(const std::string& path, const RawTiffPage& page);

// The stored bytes of the first strip of the first page of the TIFF at path.
std::string StoredStrip(const std::string& path);

// A TIFF entry: tag, field type (3 SHORT, 4 LONG), count, and either a
// value (count 1) or the values' bytes.
struct TiffEntry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint32_t value;
    std::string bytes;  // used when not empty
};
// A classic little-endian TIFF: header, one directory of entries (sorted
// here), their out-of-line values, then data. The entry of tag 273
// (StripOffsets) or 324 (TileOffsets) is given the offset of data: a page
// of one strip or tile whose data end the file.
std::string ClassicTiff(std::vector<TiffEntry> entries, const std::string& data);

// A 1-bit page, width x height: the first whiteRows rows white, then bars
// of black (1 is black: the page is written min-is-white).
SampleImage FaxScan(std::uint32_t width, std::uint32_t height, std::uint32_t whiteRows);

struct PngChunk {
    std::string type;  // 4 letters
    std::string data;
};
std::vector<PngChunk> SplitPng(const std::string& bytes);
// The signature and the chunks, each with its length and computed CRC.
std::string JoinPng(const std::vector<PngChunk>& chunks);

std::uint32_t Crc32(const std::string& bytes);

// A gray JPEG of image (1 channel, 8 bits): with restart markers every
// restartRows MCU rows (0: none), or progressive with successive
// approximation down from topBit for every coefficient (DC first, then each
// AC coefficient alone; topBit 0: baseline). Returns the bytes; "" on failure.
std::string WriteJpegScans(const std::string& path, const SampleImage& image, int restartRows, int topBit);
