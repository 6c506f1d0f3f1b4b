// What a TIFF page's tags say about its pixels, and how decoded samples
// become record pixels.
//
//   Layout, PageFields   the pixel layout of a page and the fields decoding needs
//   ReadFields           reads the current directory's fields and picks the layout
//   RecordFormat         the record format a layout decodes to
//   DecodesInPlace       whether decoded rows are the record's rows (identity or inversion)
//   ConvertPixels        some decoded pixels of a row into the record's row
//   InvertInPlace        min-is-white rows decoded in place, turned into the record's sense
//   ReadPalette          the colour map of a palette page
//   ShownTurn            how a page's record is turned to show it, from its Orientation
//
// Native layouts (contiguous samples of 1, 2, 4, 8 or 16 bits):
//   bilevel   1-bit min-is-white or min-is-black         -> format 6 (inverted for min-is-white)
//   gray      2..16-bit gray, optional alpha             -> format 5
//   palette   1..8-bit palette                           -> format 8 with the colour map
//   rgb       RGB (also JPEG-in-TIFF YCbCr, as RGB), optional alpha -> format 3
//   cmyk      separated CMYK, optional alpha             -> format 3
// Anything else that libtiff can turn into RGBA (separate planes, YCbCr
// without JPEG, old-style JPEG, CIE L*a*b*) is read through libtiff's RGBA
// interface (ViaRgba).
#pragma once

#include "bitmap/bitmap_data.h"
#include "host/page/page_turn.h"
#include "host/page/status.h"

#include <tiffio.h>

#include <cstdint>
#include <string>

namespace blankpage::decode {

enum class Layout { Bilevel, Gray, Palette, Rgb, Cmyk, ViaRgba };

// What one directory holds, as far as decoding needs it.
struct PageFields {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bitsPerSample = 1, samplesPerPixel = 1, photometric = PHOTOMETRIC_MINISWHITE;
    std::uint16_t planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    std::uint16_t inkSet = INKSET_CMYK;
    bool minIsWhite = false;
    int alphaSample = -1;  // index of the alpha sample in a pixel, or -1
    bool premultiplied = false;
    std::uint32_t resolution = 0;                     // dpi, 0 when the file gives none
    std::uint16_t orientation = ORIENTATION_TOPLEFT;  // the Orientation tag: where row 0 and column 0 are shown
    Layout layout = Layout::ViaRgba;
};

// Reads the current directory's fields and picks the layout; an Input
// failure for pixel types that neither path can read. Sets libtiff's JPEG
// colour mode to RGB for JPEG-in-TIFF YCbCr pages.
page::Status ReadFields(TIFF* tif, PageFields* page);

// Format 6, 5, 8 or 3.
std::int32_t RecordFormat(Layout layout);

// True when a decoded row of the page, scanlineBytes long, is the record's
// row as it stands or after InvertInPlace: 1-bit pages, and 8-bit gray,
// palette or RGB pages without further samples.
bool DecodesInPlace(const PageFields& page, std::uint64_t scanlineBytes);

// Inverts rowBytes bytes of a min-is-white page decoded in place (no-op for
// other pages).
void InvertInPlace(const PageFields& page, std::uint8_t* row, std::size_t rowBytes);

// Turns count decoded pixels (in: their samples, as libtiff gives them)
// into pixels x0 .. x0 + count - 1 of a record row (out: the row's start).
// Not for ViaRgba.
void ConvertPixels(const PageFields& page, const std::uint8_t* in, std::uint8_t* out, std::uint32_t x0,
                   std::uint32_t count);

// The colour map of a palette page. Old writers stored 8-bit values in the
// 16-bit entries; a map without a value above 255 is read that way. False
// when the page has none.
bool ReadPalette(TIFF* tif, const PageFields& page, Palette* palette);

// The turn that shows the page's record as the page's Orientation asks
// (TiffOrientationTurn). A native layout's record holds the rows as stored;
// libtiff's RGBA interface has already mirrored the record of orientations
// 2 and 6, turned those of 3 and 7 by a half turn and reversed the row
// order of 4 and 8 (it flips, never turns by a quarter), so the rest is
// left to do for them.
page::PageTurn ShownTurn(const PageFields& page);

}  // namespace blankpage::decode
