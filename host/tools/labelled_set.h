// The labelled set of page preparation: synthetic scans of blank sheets that
// real scanners and real paper spoil (punch holes, borders and shadows on
// each side, tinted and old paper, show-through, dust and JPEG noise) and
// content pages that must stay content (a page number alone, one typed
// line, a signature, a pencil mark, a tick mark 10 mm from an edge, text
// with punch holes, a dark photo at the edge, text on dark paper), each in
// 1-bit, gray and colour at 150, 200 and 300 dpi. Punched sheets may also
// carry an edge shadow, bordered ones punch holes. Every sheet is painted
// from its own seed: the same sheet gives the same pixels on every run.
//
//   LabelledSet     every sheet of the set, with its label
//   MakeSheet       a sheet's page as a scanner hands it over (a record from AllocBuffer)
//   SceneName, CaptureName, SideName   the names used in reports
#pragma once

#include "bitmap/bitmap_data.h"
#include "bitmap/record_owner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class SheetLabel : std::uint8_t { Blank, Content };
enum class Capture : std::uint8_t { BlackWhite, Gray, Colour };
enum class Side : std::uint8_t { Top, Right, Bottom, Left };

enum class Scene : std::uint8_t {
    // Blank sheets.
    TwoHolePunch,
    FourHolePunch,
    Border,
    Shadow,
    CreamPaper,
    GreyPaper,
    PinkPaper,
    OldPaper,
    ShowThroughBack,
    DustAndJpeg,
    // Content that must stay content.
    PageNumber,
    TypedLine,
    Signature,
    PencilMark,
    TickMark,
    TextWithHoles,
    DarkPhotoAtEdge,
    TextOnDarkPaper,
    ShowThroughFront,
};

struct LabelledSheet {
    std::string name;  // e.g. "border/left/gray/200dpi"
    Scene scene = Scene::Border;
    Side side = Side::Left;  // where the scene's edge feature lies (holes, border, shadow, tick, photo)
    Capture capture = Capture::Gray;
    std::uint32_t dpi = 300;
    std::uint32_t seed = 1;
    SheetLabel label = SheetLabel::Blank;
    int jpegQuality = 0;  // gray and colour captures stored as JPEG of this quality and decoded; 0: lossless
    int front = -1;       // a show-through back: the index of its front in the set
};

// Every sheet: each scene in each capture at each resolution, the border,
// shadow and tick-mark scenes on each of the four sides.
const std::vector<LabelledSheet>& LabelledSet();

// The scanned page of sheet: an A4 page (210 x 297 mm) at the sheet's
// resolution, format 6 (a set bit is white), 5 or 3 by its capture, rows
// without padding; record and pixels from AllocBuffer. Null with error set
// when memory runs short or libjpeg fails.
RecordPtr MakeSheet(const LabelledSheet& sheet, std::string* error);

const char* SceneName(Scene scene);
const char* CaptureName(Capture capture);
const char* SideName(Side side);
// True for the scenes whose sheets carry no content.
bool IsBlankScene(Scene scene);
