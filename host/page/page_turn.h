// How a page's record is turned to show the page as a viewer shows it: the
// display rotation of a PDF page (/Rotate, an image placed turned), a TIFF
// page's Orientation tag. The module judges the record as decoded; the
// outputs written from records, the explanation pictures and the report's
// thumbnails show it turned.
//
//   PageTurn            a mirror image (left to right) or none, then 0..3 quarter turns clockwise
//   PageTurn::Then      this turn, then another
//   PageTurn::Inverse   the turn that undoes this one
//   TiffOrientationTurn the turn a TIFF Orientation value (1..8) asks for
//   TurnedRecord        a record turned, a new record through imageops' rotations and flips
//   TurnFractionBox     a box given in fractions of a record's sides, turned with it
//
// Conventions: x grows to the right, y downwards (row 0 at the top), as in
// the record. A quarter turn clockwise takes the record's top row to its
// right column: a W x H record becomes H x W, pixel (x, y) goes to
// (H - 1 - y, x). The mirror image takes (x, y) to (W - 1 - x, y), and is
// made before the quarter turns.
#pragma once

#include "bitmap/record_owner.h"

#include <cstdint>

namespace blankpage::page {

struct PageTurn {
    bool mirrored = false;          // the record mirrored left to right first
    std::uint8_t quarterTurns = 0;  // then turned clockwise this many times, 0..3

    bool IsIdentity() const { return !mirrored && quarterTurns == 0; }
    // Whether the turn swaps the record's width and height.
    bool SwapsSides() const { return quarterTurns % 2 == 1; }
    // The clockwise angle in degrees: 0, 90, 180 or 270.
    std::uint32_t Degrees() const { return std::uint32_t{quarterTurns} * 90; }

    // This turn, then next.
    PageTurn Then(const PageTurn& next) const;
    PageTurn Inverse() const;

    bool operator==(const PageTurn& other) const {
        return mirrored == other.mirrored && quarterTurns == other.quarterTurns;
    }
    bool operator!=(const PageTurn& other) const { return !(*this == other); }
};

// A clockwise turn by quarterTurns quarter turns (taken modulo 4), without
// a mirror image.
PageTurn Clockwise(int quarterTurns);

// The turn that shows a page stored with TIFF Orientation orientation (1
// top-left, 2 top-right, 3 bottom-right, 4 bottom-left, 5 left-top, 6
// right-top, 7 right-bottom, 8 left-bottom: where row 0 and column 0 lie on
// the page as shown); any other value is taken as 1.
PageTurn TiffOrientationTurn(std::uint32_t orientation);
// The Orientation value of turn, the inverse of TiffOrientationTurn.
std::uint16_t TiffOrientationOf(const PageTurn& turn);

// record (format 3, 5, 6 or 8, readable pixels) turned by turn into a new
// record (imageops: VerticalFlipBitmap for the mirror image, RotateBitmap270,
// RotateBitmap180 or RotateBitmap90 for one, two or three quarter turns
// clockwise), with record's resolution and palette; null when memory is
// short or the record cannot be turned. An identity turn copies the record.
RecordPtr TurnedRecord(const BitmapData& record, const PageTurn& turn);

// A box in a record, its left, top, width and height in fractions of the
// record's width and height (0..1), moved where turn takes it in the turned
// record (in fractions of that record's sides).
void TurnFractionBox(const PageTurn& turn, double* left, double* top, double* width, double* height);

}  // namespace blankpage::page
