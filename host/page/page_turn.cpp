// PageTurn arithmetic (the eight turns and mirror images of a rectangle),
// TurnedRecord over imageops' record rotations, TurnFractionBox.
//
// A turn is R^k M^m: the mirror image M (m = 0 or 1) first, then k quarter
// turns R clockwise. M R = R^-1 M, so (R^a M^m) then (R^b M^n) is
// R^(b + (n ? -a : a)) M^(m xor n).
#include "host/page/page_turn.h"

#include "imageops/bitmap_rotation.h"

#include <utility>

namespace blankpage::page {

PageTurn PageTurn::Then(const PageTurn& next) const {
    const int turns = next.quarterTurns + (next.mirrored ? -quarterTurns : quarterTurns);
    PageTurn made = Clockwise(turns);
    made.mirrored = mirrored != next.mirrored;
    return made;
}

PageTurn PageTurn::Inverse() const {
    // A mirrored turn undoes itself; a plain one turns back.
    return mirrored ? *this : Clockwise(-quarterTurns);
}

PageTurn Clockwise(int quarterTurns) {
    PageTurn turn;
    turn.quarterTurns = static_cast<std::uint8_t>(((quarterTurns % 4) + 4) % 4);
    return turn;
}

namespace {

// Orientation 1..8 as {mirrored, quarter turns clockwise}.
constexpr PageTurn kOrientationTurns[8] = {{false, 0}, {true, 0},  {false, 2}, {true, 2},
                                           {true, 3},  {false, 1}, {true, 1},  {false, 3}};

}  // namespace

PageTurn TiffOrientationTurn(std::uint32_t orientation) {
    return orientation >= 1 && orientation <= 8 ? kOrientationTurns[orientation - 1] : PageTurn{};
}

std::uint16_t TiffOrientationOf(const PageTurn& turn) {
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation)
        if (kOrientationTurns[orientation - 1] == turn) return orientation;
    return 1;
}

RecordPtr TurnedRecord(const BitmapData& record, const PageTurn& turn) {
    if (turn.IsIdentity()) {
        try {
            return RecordPtr(new BitmapData(record));  // null when the record itself cannot be had
        } catch (...) {                                // the pixels' copy: "memory full"
            return nullptr;
        }
    }
    // Mirrored and turned twice is the row order reversed: one pass.
    if (turn.mirrored && turn.quarterTurns == 2) return RecordPtr(HorizontalFlipBitmap(&record));
    RecordPtr mirrored;
    const BitmapData* source = &record;
    if (turn.mirrored) {
        mirrored.reset(VerticalFlipBitmap(&record));  // every row reversed left to right
        if (mirrored == nullptr || turn.quarterTurns == 0) return mirrored;
        source = mirrored.get();
    }
    switch (turn.quarterTurns) {
        case 1: return RecordPtr(RotateBitmap270(source));  // clockwise
        case 2: return RecordPtr(RotateBitmap180(source));
        default: return RecordPtr(RotateBitmap90(source));  // counter-clockwise: three turns clockwise
    }
}

void TurnFractionBox(const PageTurn& turn, double* left, double* top, double* width, double* height) {
    if (turn.mirrored) *left = 1 - *left - *width;
    for (int i = 0; i < turn.quarterTurns; ++i) {
        // A quarter clockwise: the top edge becomes the right edge.
        const double newLeft = 1 - *top - *height, newTop = *left;
        *left = newLeft;
        *top = newTop;
        std::swap(*width, *height);
    }
}

}  // namespace blankpage::page
