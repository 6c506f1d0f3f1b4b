// The pixel layouts the host reads, as a table of file variants the tests
// write with libtiff, libpng and libjpeg at test time, and what the host
// must make of each: a plain per-pixel reference of the decoders.
//
//   Variants         every variant: TIFF, PNG and JPEG, each depth and colour type
//   PaperPage        a page of paper, blank or with a black block, in a variant's samples
//   RandomPage       seeded random samples, for checking decoders exactly
//   WriteVariant     writes a page (or pages) as a variant's file
//   ExpectedRecord   the record the host must decode from a lossless variant
#pragma once

#include "bitmap/bitmap_data.h"
#include "fixtures/sample_writers.h"

#include <cstdint>
#include <string>
#include <vector>

enum class FileKind { Tiff, Png, Jpeg };

struct Variant {
    std::string name;  // e.g. "tiff-gray4-deflate"
    FileKind kind;
    std::uint32_t channels;     // samples per pixel in the file
    std::uint32_t bits;         // bits per sample in the file
    std::uint16_t photometric;  // TIFF photometric (0 min-is-white, 1 min-is-black, 2 RGB, 3 palette, 5 CMYK)
    std::uint16_t compression;  // TIFF compression
    std::uint16_t extraSample;  // TIFF extra sample type (1 associated, 2 unassociated alpha)
    bool tiled;                 // TIFF tiles
    PngLayout png;              // PNG colour type, palette, tRNS, interlace
    bool adobeCmyk;             // JPEG CMYK stored inverted with an Adobe marker
    std::int32_t format;        // the record format the host makes
    bool lossless;              // decoded pixels are known exactly

    std::string Extension() const { return kind == FileKind::Tiff ? ".tif" : kind == FileKind::Png ? ".png" : ".jpg"; }
};

const std::vector<Variant>& Variants();

// A page of white paper (every variant's white), with a black block in its
// middle third when content is set.
SampleImage PaperPage(const Variant& variant, std::uint32_t width, std::uint32_t height, std::uint32_t dpi,
                      bool content);
// Random samples in the variant's range (palette indexes within its palette).
SampleImage RandomPage(const Variant& variant, std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// Writes the pages (several only for TIFF) as the variant to path.
bool WriteVariant(const Variant& variant, const std::vector<SampleImage>& pages, const std::string& path,
                  std::string* error);

struct Expected {
    std::int32_t format;
    std::uint32_t width, height;
    std::vector<std::uint8_t> rows;  // rows without padding
    std::vector<RgbTriple> palette;  // for format 8
};
// What a lossless variant's image must decode to, computed pixel by pixel.
Expected ExpectedRecord(const Variant& variant, const SampleImage& image);
