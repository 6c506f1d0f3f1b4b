// The turns of a page (host/page/page_turn.h): TurnedRecord moves every
// pixel where the turn's definition says, for the record formats of 8, 24
// and 1 bit; Then and Inverse agree with turning records one turn after
// another; TIFF's Orientation values name the turns its definition gives.
#include "host/page/page_turn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace blankpage::page;

namespace {

// Checks page turns against a second, independent statement of their definition. AllTurns lists
// the eight turns, mirrored or not with 0 to 3 quarter turns, and the tests loop over that list or
// over the eight TIFF orientations. Numbered builds a source record with recognisable pixels,
// Moved works out by coordinates alone where a pixel must land, and SamePixel compares the two
// places. Composed turns are instead checked against records turned twice, while boxes and
// orientations are checked by sending corner pixels through Moved, with no record at all.
std::vector<PageTurn> AllTurns() {
    std::vector<PageTurn> turns;
    for (bool mirrored : {false, true})
        for (std::uint8_t quarterTurns = 0; quarterTurns < 4; ++quarterTurns)
            turns.push_back(PageTurn{mirrored, quarterTurns});
    return turns;
}

// Where turn takes pixel (x, y) of a width x height record, by its
// definition: the mirror image (x -> width - 1 - x) first, then each
// quarter turn clockwise ((x, y) -> (height - 1 - y, x), the sides swapped).
void Moved(const PageTurn& turn, std::uint32_t width, std::uint32_t height, std::uint32_t* x, std::uint32_t* y) {
    // The mirroring has to come before the loop, while width is still the side that x runs along.
    // Doing it after an odd number of quarter turns would give a different turn.
    if (turn.mirrored) *x = width - 1 - *x;
    for (int i = 0; i < turn.quarterTurns; ++i) {
        // Both new coordinates are taken from the old pair before either is overwritten. In a 13 x
        // 7 record one quarter turn takes (3, 1) to (7 - 1 - 1, 3) = (5, 3).
        const std::uint32_t newX = height - 1 - *y, newY = *x;
        *x = newX;
        *y = newY;
        // The next quarter turn starts from a page with its sides exchanged: (5, 3), now in 7 x
        // 13, goes to (13 - 1 - 3, 5) = (9, 5), which is the half turn of (3, 1). The sides are
        // by-value copies, so the caller's stay as they were.
        std::swap(width, height);
    }
}

// A record of format whose pixels all differ (1-bit: a pattern without symmetry).
RecordPtr Numbered(std::int32_t format, std::uint32_t width, std::uint32_t height) {
    RecordPtr record(new BitmapData());
    const std::uint32_t bits = format == kFormatRgb ? 24 : format == kFormatBlackWhite ? 1 : 8;
    // At 13 pixels across, the rows take 13, 39 or 2 bytes for 8, 24 or 1 bit, and the stride is
    // 16, 42 or 5. Code that confuses the stride with the row's length therefore reads the wrong
    // pixels.
    const std::uint32_t stride = (width * bits + 7) / 8 + 3;  // padded rows
    BufferPtr pixels = NewBuffer(std::size_t{stride} * height);
    record->Init(pixels.release(), width, height, stride, 150, format, 0, nullptr);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* row = record->pixels + std::size_t{y} * stride;
            const std::uint32_t n = y * width + x;
            if (format == kFormatBlackWhite) {
                // Bits are only ever set here, the leftmost pixel in the highest bit; the others
                // stay as NewBuffer left them.
                if ((n * 7 + n / 3) % 5 < 2) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            } else if (format == kFormatRgb) {
                row[3 * x] = static_cast<std::uint8_t>(n), row[3 * x + 1] = static_cast<std::uint8_t>(n >> 8);
                row[3 * x + 2] = 7;
            } else {
                // The number is cut to one byte, so gray pixels all differ only while width x
                // height is at most 256; the tests here use 91 and 15.
                row[x] = static_cast<std::uint8_t>(n);
            }
        }
    return record;
}

bool SamePixel(const BitmapData& a, std::uint32_t ax, std::uint32_t ay, const BitmapData& b, std::uint32_t bx,
               std::uint32_t by) {
    return a.GetRed(ax, ay) == b.GetRed(bx, by) && a.GetGreen(ax, ay) == b.GetGreen(bx, by) &&
           a.GetBlue(ax, ay) == b.GetBlue(bx, by);
}

TEST(PageTurn, TurnedRecordMovesEveryPixelAsTheTurnSays) {
    for (std::int32_t format : {kFormatGray, kFormatRgb, kFormatBlackWhite}) {
        // The unequal sides show a forgotten swap, and 13 is no multiple of 8, so a 1-bit row ends
        // in the middle of a byte.
        const RecordPtr record = Numbered(format, 13, 7);
        for (const PageTurn& turn : AllTurns()) {
            SCOPED_TRACE("format " + std::to_string(format) + ", mirrored " + std::to_string(turn.mirrored) + ", " +
                         std::to_string(turn.Degrees()) + " degrees");
            const RecordPtr turned = TurnedRecord(*record, turn);
            ASSERT_NE(turned, nullptr);
            EXPECT_EQ(turned->width, turn.SwapsSides() ? 7u : 13u);
            EXPECT_EQ(turned->height, turn.SwapsSides() ? 13u : 7u);
            EXPECT_EQ(turned->resolution, 150u);
            EXPECT_EQ(turned->format, format);
            for (std::uint32_t y = 0; y < record->height; ++y)
                for (std::uint32_t x = 0; x < record->width; ++x) {
                    std::uint32_t tx = x, ty = y;
                    Moved(turn, record->width, record->height, &tx, &ty);
                    // An ASSERT ends the test at the first misplaced pixel, so one wrong turn
                    // doesn't report up to 91 of them.
                    ASSERT_TRUE(SamePixel(*record, x, y, *turned, tx, ty)) << x << "," << y;
                }
        }
    }
}

TEST(PageTurn, ThenAndInverseAgreeWithTurningOneTurnAfterAnother) {
    const RecordPtr record = Numbered(kFormatGray, 5, 3);
    // Compares one byte per pixel, so it suits gray records only. Each record's own stride is used
    // and the padding is left out, as it may differ between equal pictures.
    const auto same = [](const BitmapData& a, const BitmapData& b) {
        if (a.width != b.width || a.height != b.height) return false;
        for (std::uint32_t y = 0; y < a.height; ++y)
            if (std::memcmp(a.pixels + std::size_t{y} * a.stride, b.pixels + std::size_t{y} * b.stride, a.width) != 0)
                return false;
        return true;
    };
    for (const PageTurn& first : AllTurns()) {
        const RecordPtr once = TurnedRecord(*record, first);
        ASSERT_NE(once, nullptr);
        // Both orders are tried because turns don't commute in general: a mirroring before a
        // quarter turn differs from one after it.
        EXPECT_TRUE(first.Then(first.Inverse()).IsIdentity());
        EXPECT_TRUE(first.Inverse().Then(first).IsIdentity());
        for (const PageTurn& second : AllTurns()) {
            const RecordPtr twice = TurnedRecord(*once, second);
            // The composed turn must again be a mirroring followed by quarter turns. For a quarter
            // turn and then a mirroring, that is mirrored with three quarter turns: in 5 x 3,
            // pixel (0, 0) goes to (2, 0) and back to (0, 0) one way, and through (4, 0), (2, 4)
            // and (0, 2) to (0, 0) the other.
            const RecordPtr together = TurnedRecord(*record, first.Then(second));
            ASSERT_NE(twice, nullptr);
            ASSERT_NE(together, nullptr);
            EXPECT_TRUE(same(*twice, *together))
                << first.mirrored << "/" << first.Degrees() << " then " << second.mirrored << "/" << second.Degrees();
        }
    }
}

TEST(PageTurn, ABoxInFractionsOfTheSidesTurnsWithItsRecord) {
    // Pixels 3..6 of 13 across and 1..2 of 7 down.
    const std::uint32_t width = 13, height = 7, x0 = 3, y0 = 1, x1 = 6, y1 = 2;
    for (const PageTurn& turn : AllTurns()) {
        SCOPED_TRACE(std::to_string(turn.mirrored) + "/" + std::to_string(turn.Degrees()));
        double left = double{x0} / width, top = double{y0} / height;
        // The last pixel belongs to the box, hence the + 1: the box is 4/13 wide and 2/7 high.
        double boxWidth = double{x1 - x0 + 1} / width, boxHeight = double{y1 - y0 + 1} / height;
        TurnFractionBox(turn, &left, &top, &boxWidth, &boxHeight);
        std::uint32_t ax = x0, ay = y0, bx = x1, by = y1;
        Moved(turn, width, height, &ax, &ay);
        Moved(turn, width, height, &bx, &by);
        const double shownWidth = turn.SwapsSides() ? height : width, shownHeight = turn.SwapsSides() ? width : height;
        // A turn can exchange which corner is left or upper, so the smaller and larger coordinates
        // are picked afresh. One quarter turn takes (3, 1) and (6, 2) to (5, 3) and (4, 6), giving
        // left 4/7, top 3/13, width 2/7 and height 4/13. The tolerance allows for rounding.
        EXPECT_NEAR(left, std::min(ax, bx) / shownWidth, 1e-12);
        EXPECT_NEAR(top, std::min(ay, by) / shownHeight, 1e-12);
        EXPECT_NEAR(boxWidth, (std::max(ax, bx) - std::min(ax, bx) + 1) / shownWidth, 1e-12);
        EXPECT_NEAR(boxHeight, (std::max(ay, by) - std::min(ay, by) + 1) / shownHeight, 1e-12);
    }
}

TEST(PageTurn, TiffOrientationsNameTheirTurns) {
    // Where a stored page's first row and first column are shown, for
    // Orientation 1 to 8: top, right, bottom or left.
    enum Side { Top, Right, Bottom, Left, Inside };
    const struct {
        std::uint16_t orientation;
        // Both sides are needed to tell the turns apart: Top as the first row's side fits
        // orientations 1 and 2, and only the first column separates them.
        Side row0, column0;
    } kOrientations[] = {{1, Top, Left}, {2, Top, Right}, {3, Bottom, Right}, {4, Bottom, Left},
                         {5, Left, Top}, {6, Right, Top}, {7, Right, Bottom}, {8, Left, Bottom}};
    const std::uint32_t width = 6, height = 4;
    // The side of a w x h page along which the line from (x0, y0) to (x1, y1) runs.
    const auto sideOf = [](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint32_t w,
                           std::uint32_t h) {
        // The lines passed in are longer than one pixel, so just one of the two coordinates can
        // stay constant. Inside appears in no expected pair, so a line off the edges fails the
        // comparison.
        if (y0 == y1) return y0 == 0 ? Top : y0 == h - 1 ? Bottom : Inside;
        if (x0 == x1) return x0 == 0 ? Left : x0 == w - 1 ? Right : Inside;
        return Inside;
    };
    for (const auto& o : kOrientations) {
        SCOPED_TRACE("Orientation " + std::to_string(o.orientation));
        const PageTurn turn = TiffOrientationTurn(o.orientation);
        EXPECT_EQ(TiffOrientationOf(turn), o.orientation);
        const std::uint32_t shownWidth = turn.SwapsSides() ? height : width;
        const std::uint32_t shownHeight = turn.SwapsSides() ? width : height;
        // After one clockwise quarter turn of 6 x 4 the row's ends (0, 0) and (5, 0) are at (3, 0)
        // and (3, 5), the last column of a page 4 wide: Right, as orientation 6 expects.
        std::uint32_t ax = 0, ay = 0, bx = width - 1, by = 0;  // the first row's ends
        Moved(turn, width, height, &ax, &ay);
        Moved(turn, width, height, &bx, &by);
        EXPECT_EQ(sideOf(ax, ay, bx, by, shownWidth, shownHeight), o.row0);
        std::uint32_t cx = 0, cy = 0, dx = 0, dy = height - 1;  // the first column's ends
        Moved(turn, width, height, &cx, &cy);
        Moved(turn, width, height, &dx, &dy);
        EXPECT_EQ(sideOf(cx, cy, dx, dy, shownWidth, shownHeight), o.column0);
    }
    // 0 and 9 lie just outside the defined values 1 to 8 and must leave the page as stored.
    EXPECT_TRUE(TiffOrientationTurn(0).IsIdentity());
    EXPECT_TRUE(TiffOrientationTurn(9).IsIdentity());
}

}  // namespace
