// What a PDF page paints, as far as choosing how to judge it needs: whether
// it is one scanned image over the whole page (with at most an invisible
// text layer, as OCR leaves), and where that image sits.
//
//   ScannedImageOf   the page's one full-page image and its placement, or why there is none
//   PlacementDpi     the image's resolution from its placement on the page
//   PageRotation     the page's /Rotate (inherited too), as a viewer takes it
//   PlacementTurn    how the image's samples are turned to show the page
#pragma once

#include "host/page/page_turn.h"
#include "host/page/status.h"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdint>
#include <string>

namespace blankpage::decode {

// A transformation matrix [a b c d e f], as PDF writes them: a point (x, y)
// maps to (a x + c y + e, b x + d y + f).
struct PdfMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // This matrix applied first, then next.
    PdfMatrix Then(const PdfMatrix& next) const;
};

struct ScannedImage {
    bool found = false;
    QPDFObjectHandle image;      // the image XObject (a stream)
    QPDFObjectHandle resources;  // the resources it was painted from (for named colour spaces)
    PdfMatrix placement;         // the unit square to the image's place in default user space
    std::string why;             // when not found: what else the page paints, for reports and tests
    // An Input failure when the page cannot be read at all: its content
    // inflates to more than the bound; ok otherwise.
    page::Status failure;
};

// Reads the page's content streams (and the form XObjects they paint, a few
// levels deep) and gives the one image painted over the page: one image
// XObject, axis-aligned, covering the crop box within a small tolerance,
// with nothing else visible (no visible text, no painted path, no shading,
// no inline image, no visible annotation other than links). Text in render
// mode 3 (invisible) is allowed.
//
// The content is read as it inflates, a token at a time, and the walk
// stops at the first visible mark of another kind: it holds no more than a
// token and the graphics states. All the content it reads (the page's, and
// each form's every time it is painted) may inflate to mostContentBytes
// together (the memory limit: no real page comes near); beyond, failure is
// set. A page painting more XObjects or nesting more graphics states than
// a scanned page does is not one scanned image (it is rendered). May throw
// qpdf's exceptions on a damaged page; the caller turns them into a page
// error.
ScannedImage ScannedImageOf(QPDFPageObjectHelper& page, std::uint64_t mostContentBytes);

// Dots per inch of an image of widthPixels placed by placement (the length
// of the image's horizontal side on the page, in points / 72, times
// userUnit), rounded; 0 when unusable.
std::uint32_t PlacementDpi(const PdfMatrix& placement, std::uint32_t widthPixels, double userUnit);

// The page's /Rotate, its own or inherited from the page tree, in degrees
// clockwise: 0, 90, 180 or 270 (a multiple of 90 taken modulo 360; any
// other value, or none, is 0, as viewers take it).
int PageRotation(QPDFPageObjectHelper& page);

// How the samples of an image placed by placement (an upright or turned
// placement, ScannedImageOf's) are turned to show the page turned by
// rotation degrees (PageRotation): the image's first row is its top edge in
// image space, the unit square's y = 1.
page::PageTurn PlacementTurn(const PdfMatrix& placement, int rotation);

}  // namespace blankpage::decode
