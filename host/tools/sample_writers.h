// Writers of sample scan files in every pixel layout the host reads, straight
// over libtiff, libpng and libjpeg. The examples generator and the tests make
// their files with them.
//
//   SampleImage     plain samples: width x height pixels of channels samples of bits bits
//   WriteTiff       pages of one TIFF file, any photometric, compression, depth, strips or tiles
//   WritePng        any PNG colour type and depth, optional tRNS, interlace
//   WriteJpeg       gray, RGB or CMYK (optionally Adobe-inverted) JPEG
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SampleImage {
    std::uint32_t width = 0, height = 0;
    std::uint32_t channels = 1;          // samples per pixel
    std::uint32_t bits = 8;              // bits per sample: 1, 2, 4, 8 or 16
    std::vector<std::uint16_t> samples;  // width * height * channels values below 2^bits, row by row
    std::uint32_t resolution = 0;        // dots per inch to record; 0: none

    SampleImage() = default;
    SampleImage(std::uint32_t w, std::uint32_t h, std::uint32_t c, std::uint32_t b, std::uint16_t fill = 0)
        : width(w), height(h), channels(c), bits(b), samples(std::size_t{w} * h * c, fill) {}
    std::uint16_t& At(std::uint32_t x, std::uint32_t y, std::uint32_t c = 0) {
        return samples[(std::size_t{y} * width + x) * channels + c];
    }
    std::uint16_t At(std::uint32_t x, std::uint32_t y, std::uint32_t c = 0) const {
        return samples[(std::size_t{y} * width + x) * channels + c];
    }
};

// A colour map entry of 16 bits per channel, as TIFF stores them.
struct Colour16 {
    std::uint16_t red, green, blue;
};

struct TiffPage {
    SampleImage image;
    std::uint16_t photometric = 1;  // PHOTOMETRIC_*: 0 min-is-white, 1 min-is-black, 2 RGB, 3 palette, 5 separated
    std::uint16_t compression = 1;  // COMPRESSION_*: 1 none, 3 G3, 4 G4, 5 LZW, 7 JPEG, 8 Deflate, 32773 PackBits
    std::uint16_t extraSample = 0;  // EXTRASAMPLE_* of the last sample when channels exceeds the colour ones
    std::vector<Colour16> palette;  // for photometric 3: 2^bits entries
    bool tiled = false;             // 16 x 16 tiles instead of strips
    bool resolutionPerCentimetre = false;
    int jpegQuality = 90;  // for compression 7 (stored as YCbCr for RGB)
};

// Writes the pages to a new TIFF at path. False with error set on failure.
bool WriteTiff(const std::string& path, const std::vector<TiffPage>& pages, std::string* error);

// How a PNG file holds its samples: colour type, palette, transparency and
// interlace (the bit depth is the image's).
struct PngLayout {
    int colourType = 0;                      // PNG_COLOR_TYPE_*: 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
    std::vector<Colour16> palette;           // for colour type 3, 8-bit values in 0..255
    std::vector<std::uint8_t> paletteAlpha;  // tRNS of a palette image
    int grayTransparent = -1;                // tRNS of a gray image: this level is transparent
    bool interlaced = false;
};

// Writes image (bits 1..16 as PNG allows for the colour type) to path.
bool WritePng(const std::string& path, const SampleImage& image, const PngLayout& layout, std::string* error);

// Writes image (1 channel gray, 3 RGB, 4 CMYK; 8 bits) to path; quality
// 1..100. CMYK is stored inverted with an Adobe marker when adobeInverted.
// The density is written per inch when the image has a resolution.
// progressive: libjpeg's usual progressive scans instead of one scan.
bool WriteJpeg(const std::string& path, const SampleImage& image, int quality, bool adobeInverted, std::string* error,
               bool progressive = false);
