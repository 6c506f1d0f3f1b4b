// Hostile scan files for the decoder and batch tests, made at test time:
// pages cut short, damaged bytes, sizes their data do not hold. The makers
// of the first group write the file at a path and return its bytes; those
// of the second write it into a folder under a name and return its path.
//
//   RawTiffPage, WriteRawTiff   a one-page TIFF whose one strip is stored as given
//   StoredStrip                 page 1's first strip as the file stores it
//   ClassicTiff                 a little-endian TIFF built from tag entries, without libtiff
//   FaxScan                     a 1-bit page: white rows, then rows of black bars
//   PngChunk, SplitPng, JoinPng PNG files as chunk lists, CRCs computed
//   WriteJpegScans              a gray JPEG with restart markers or a scan script
//   Crc32                       the CRC of PNG chunks
//
//   FileOf, PaperFile           given bytes; a variant's file of paper pages
//   FirstHalfOf, TiffCutAtPage  files cut short: in the middle, where a page's directory begins
//   TiffWithGarbledStrip        the coded data of page 1 scrambled in its middle
//   TiffDeclaring, PngDeclaring, JpegDeclaring   huge sizes over small data
//   TiffOf32BitSamples          a sample depth the host does not read
//   JpegRepeatingItsFirstScan   a progressive JPEG whose progression libjpeg only warns about
#pragma once

#include "fixtures/sample_writers.h"

#include <cstdint>
#include <string>
#include <vector>

class TempFolder;

struct RawTiffPage {
    std::uint32_t width = 0, height = 0;
    std::uint32_t rowsPerStrip = 0;  // 0: the whole page in one strip
    std::uint16_t bitsPerSample = 1, samplesPerPixel = 1;
    std::uint16_t photometric = 0;  // PHOTOMETRIC_*
    std::uint16_t compression = 1;  // COMPRESSION_*
    std::string strip;              // the stored (compressed) bytes of strip 0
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

// The files below are written into folder under name; each maker returns the
// file's path (and records a test failure when it cannot make it).

// bytes as the file.
std::string FileOf(const TempFolder& folder, const std::string& name, const std::string& bytes);

// The named variant's file of a width x height page with content, then a
// blank one (kept by TIFF only), at 100 dpi.
std::string PaperFile(const TempFolder& folder, const std::string& name, const std::string& variant,
                      std::uint32_t width, std::uint32_t height);

// The first half of the file at source.
std::string FirstHalfOf(const TempFolder& folder, const std::string& name, const std::string& source);

// The TIFF at source cut where the directory of page index (0-based) begins,
// as an interrupted scan leaves it: the pages before it can be read.
std::string TiffCutAtPage(const TempFolder& folder, const std::string& name, const std::string& source,
                          std::uint32_t index);

// The TIFF at source with the middle half of its first strip's coded data
// replaced by garbage (byte i becomes i * 73).
std::string TiffWithGarbledStrip(const TempFolder& folder, const std::string& name, const std::string& source);

// A one-pixel 8-bit gray TIFF whose directory declares width x height.
std::string TiffDeclaring(const TempFolder& folder, const std::string& name, std::uint32_t width, std::uint32_t height);

// The PNG at source with its header declaring width x height (CRCs computed).
std::string PngDeclaring(const TempFolder& folder, const std::string& name, const std::string& source,
                         std::uint32_t width, std::uint32_t height);

// The baseline JPEG at source with its frame declaring width x height.
std::string JpegDeclaring(const TempFolder& folder, const std::string& name, const std::string& source,
                          std::uint16_t width, std::uint16_t height);

// An 8 x 8 gray TIFF of 16-bit samples whose directory then says 32 bits per
// sample and 4 rows (what its strip holds).
std::string TiffOf32BitSamples(const TempFolder& folder, const std::string& name);

// A progressive 64 x 64 gray JPEG whose first scan, with its Huffman table,
// repeats `repeats` times before the end: libjpeg only warns about such a
// progression (and would decode every scan).
std::string JpegRepeatingItsFirstScan(const TempFolder& folder, const std::string& name, int repeats);
