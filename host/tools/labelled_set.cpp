// The scenes of the labelled set, painted on A4 sheets in millimetres.
#include "host/tools/labelled_set.h"

#include "host/tools/page_painter.h"
#include "host/tools/sheet_painter.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Builds a fixed list of labelled test sheets and paints any of them on demand. BuildSet crosses
// the scene table with captures, resolutions and, for some scenes, sides, giving each sheet a
// seed, label, name and JPEG quality. MakeSheet then has PaintScene draw paper, dust, the scene's
// marks and sensor noise, and hands the result to CaptureSheet. Randomness in a sheet comes from
// its seed, so the order and number of draws are part of the picture: an added draw changes what
// follows it. A show-through back repaints its front from the front's seed.
constexpr double kSheetWidth = 210, kSheetHeight = 297;
constexpr std::uint32_t kResolutions[] = {150, 200, 300};
constexpr Capture kCaptures[] = {Capture::BlackWhite, Capture::Gray, Capture::Colour};
// Clockwise, so that the next entry, modulo 4, is a neighbouring side. PaintScene indexes this by
// the value of a Side, so the order here and in the enum must agree.
constexpr Side kSides[] = {Side::Top, Side::Right, Side::Bottom, Side::Left};
constexpr double kPi = 3.14159265358979323846;

struct SceneInfo {
    Scene scene;
    const char* name;
    bool everySide;  // one sheet per side, else the side turns from sheet to sheet
};

// The order of the rows decides each sheet's position in the set, and with it the seed: a row
// inserted in the middle repaints the sheets after it. Three rows take every side, 3 x 4 x 9 = 108
// sheets, and the other sixteen 16 x 9 = 144, together 252.
const SceneInfo kScenes[] = {
    {Scene::TwoHolePunch, "two-hole-punch", false},
    {Scene::FourHolePunch, "four-hole-punch", false},
    {Scene::Border, "border", true},
    {Scene::Shadow, "shadow", true},
    {Scene::CreamPaper, "cream-paper", false},
    {Scene::GreyPaper, "grey-paper", false},
    {Scene::PinkPaper, "pink-paper", false},
    {Scene::OldPaper, "old-paper", false},
    {Scene::ShowThroughBack, "show-through-back", false},
    {Scene::DustAndJpeg, "dust-and-jpeg", false},
    {Scene::PageNumber, "page-number", false},
    {Scene::TypedLine, "typed-line", false},
    {Scene::Signature, "signature", false},
    {Scene::PencilMark, "pencil-mark", false},
    {Scene::TickMark, "tick-mark", true},
    {Scene::TextWithHoles, "text-with-holes", false},
    {Scene::DarkPhotoAtEdge, "dark-photo-at-edge", false},
    {Scene::TextOnDarkPaper, "text-on-dark-paper", false},
    {Scene::ShowThroughFront, "show-through-front", false},
};

// True for the scenes whose painting reads the sheet's side. The others get no side in their name,
// and their side field means nothing.
bool HasSide(Scene scene) {
    switch (scene) {
        case Scene::TwoHolePunch:
        case Scene::FourHolePunch:
        case Scene::Border:
        case Scene::Shadow:
        case Scene::TickMark:
        case Scene::TextWithHoles:
        case Scene::DarkPhotoAtEdge: return true;
        default: return false;
    }
}

// A seed repeats a sheet only with the same standard library: the standard fixes the numbers of
// mt19937 but not how the distributions turn them into values.
double Uniform(std::mt19937& random, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
}
int UniformInt(std::mt19937& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}
bool Chance(std::mt19937& random, double p) { return std::bernoulli_distribution(p)(random); }
std::uint8_t Level(double value) {
    // Clamped before the cast, which would otherwise wrap: 260 gives 255 and not 4, -3 gives 0,
    // and 127.5 rounds to 128.
    return static_cast<std::uint8_t>(std::lround(std::min(255.0, std::max(0.0, value))));
}
RgbColour Gray(double level) { return RgbColour{Level(level), Level(level), Level(level)}; }

// Makes seven draws whatever their values. ShowThroughBack calls it just to move a generator on,
// so both users stay in step when a draw is added here.
PaperLook WhitePaper(std::mt19937& random) {
    PaperLook look;
    const double white = Uniform(random, 244, 252);
    look.red = white + Uniform(random, -1, 2);
    look.green = white + Uniform(random, -1, 1);
    look.blue = white + Uniform(random, -3, 1);
    look.fibre = Uniform(random, 1.2, 2.5);
    look.fallOff = Uniform(random, 0, 6);
    look.fallOffDown = Chance(random, 0.5);
    return look;
}

// A length along the side and the distance in from it, as a page point.
std::pair<double, double> OnSide(Side side, double along, double in) {
    // Sides are measured from the left or the top, and in runs towards the middle of the sheet: on
    // Right, along 100 and in 10 give the point (200, 100); on Bottom they give (100, 287).
    switch (side) {
        case Side::Top: return {along, in};
        case Side::Bottom: return {along, kSheetHeight - in};
        case Side::Left: return {in, along};
        case Side::Right: return {kSheetWidth - in, along};
    }
    return {along, in};
}
double SideLength(Side side) { return side == Side::Top || side == Side::Bottom ? kSheetWidth : kSheetHeight; }

// Punch holes (count 2 or 4, 80 mm apart) along side, showing the scanner's lid.
void PunchHoles(Sheet& sheet, std::mt19937& random, Side side, int count, double paperLevel) {
    const double diameter = Chance(random, 0.7) ? Uniform(random, 5.5, 6.5) : Uniform(random, 4.5, 8.0);
    const double in = Uniform(random, 9, 13);
    const double middle = SideLength(side) / 2 + Uniform(random, -5, 5);
    // Mostly a dark lid, sometimes a mid-gray one, chosen once so that all holes of a sheet look
    // alike.
    const double lid = Chance(random, 0.7) ? Uniform(random, 15, 50) : Uniform(random, 90, 130);
    for (int i = 0; i < count; ++i) {
        // Centres the row on middle: two holes lie at -40 and +40 mm, four at -120, -40, +40 and
        // +120. Four therefore need a long side: from the middle of a 210 mm side the outer ones
        // would fall off the paper.
        const double along = middle + (i - (count - 1) / 2.0) * 80.0;
        const auto [x, y] = OnSide(side, along, in);
        // Drawn first and slightly to the lower right, so the lid's disc covers all but a thin
        // sliver of it.
        sheet.Disc(x + 0.25, y + 0.3, diameter / 2, Gray(paperLevel * 0.7));  // the hole's edge casts a crescent
        sheet.Disc(x, y, diameter / 2, Gray(lid));
    }
}

// A scanner border along side: the lid or the background beyond the paper,
// possibly skewed, 1.5 to 12 mm deep.
void PaintBorder(Sheet& sheet, std::mt19937& random, Side side) {
    // Half the borders keep one depth; the others run linearly from one depth to another, as when
    // the paper lies askew.
    const double startDepth = Uniform(random, 1.5, 12),
                 endDepth = Chance(random, 0.5) ? startDepth : Uniform(random, 1.5, 12);
    const double level = Chance(random, 0.75) ? Uniform(random, 10, 70) : Uniform(random, 80, 125);
    // The grain has its own generator, seeded by a single draw. The number of pixels painted,
    // which grows with the resolution, so leaves the draws after the border untouched.
    XorShift grain(random());
    const double length = SideLength(side);
    const int steps = static_cast<int>(std::ceil(sheet.Px(length)));
    // The extra pixels leave room for the partly covered edge.
    const int deepest = static_cast<int>(std::ceil(sheet.Px(std::max(startDepth, endDepth)))) + 2;
    for (int a = 0; a < steps; ++a) {
        const double t = static_cast<double>(a) / steps;
        const double depth = sheet.Px(startDepth + (endDepth - startDepth) * t);
        for (int d = 0; d < deepest; ++d) {
            // Softens the inner edge over about a pixel. With depth 10.3, pixel 9 is fully
            // covered, pixel 10 gets 0.8 and pixel 11 falls below zero. Coverage only shrinks as d
            // grows, so the loop can stop there.
            const double coverage = std::min(1.0, std::max(0.0, depth - d + 0.5));
            if (coverage <= 0) break;
            // Goes from the pixel's centre to millimetres and back through OnSide, so one loop
            // serves all four sides. The half pixel keeps the truncation below away from pixel
            // boundaries.
            const auto [xMm, yMm] = OnSide(side, (a + 0.5) * 25.4 / sheet.Dpi(), (d + 0.5) * 25.4 / sheet.Dpi());
            sheet.Ink(static_cast<std::int32_t>(sheet.Px(xMm)), static_cast<std::int32_t>(sheet.Px(yMm)),
                      Gray(level + grain.Spread(8)), coverage);
        }
    }
}

// An edge shadow along side: dark at the edge, fading to the paper over 3 to 10 mm.
void PaintShadow(Sheet& sheet, std::mt19937& random, Side side, double paperLevel) {
    const double edgeLevel = Uniform(random, 50, 130);
    const double width = Uniform(random, 3, 10), waviness = Uniform(random, 0, 0.25),
                 phase = Uniform(random, 0, 2 * kPi);
    const double gamma = Uniform(random, 1, 2);
    const double length = SideLength(side);
    const int steps = static_cast<int>(std::ceil(sheet.Px(length)));
    for (int a = 0; a < steps; ++a) {
        const double t = static_cast<double>(a) / steps;
        // The reach swings in three waves along the side, between width * (1 - 2 * waviness) and
        // width: at most 10 mm wide with waviness 0.25, it runs from 5 to 10 mm.
        const double reach = sheet.Px(width * (1 - waviness + waviness * std::sin(2 * kPi * 3 * t + phase)));
        for (int d = 0; d < static_cast<int>(reach); ++d) {
            // Brings the paper down to edgeLevel at the very edge and to nothing at reach. With
            // paper 250, edge 100 and gamma 2, halfway in takes off 150 * 0.25 = 37.5. As d stays
            // below reach, the base of the power stays positive.
            const double darkness = (paperLevel - edgeLevel) * std::pow(1 - d / reach, gamma);
            const auto [xMm, yMm] = OnSide(side, (a + 0.5) * 25.4 / sheet.Dpi(), (d + 0.5) * 25.4 / sheet.Dpi());
            sheet.Darken(static_cast<std::int32_t>(sheet.Px(xMm)), static_cast<std::int32_t>(sheet.Px(yMm)), darkness);
        }
    }
}

// Strips the line end and the full stops after it, so the result can be set as a single line.
std::string OneLine(std::mt19937& random, int length) {
    std::string line = SampleText(random, 1, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '.')) line.pop_back();
    return line;
}

// A page of text: a heading and lines paragraphs of prose from 25 mm in.
void PaintText(Sheet& sheet, std::mt19937& random, int lines, RgbColour ink) {
    // One cap height sets both sizes: the heading is 1.6 times the prose.
    const double cap = Uniform(random, 2.4, 3.0);
    sheet.Text(25, 25, "QUARTERLY REPORT " + std::to_string(UniformInt(random, 1, 99)), cap * 1.6, ink);
    sheet.Text(25, 40, SampleText(random, lines, UniformInt(random, 48, 60)), cap, ink);
}

// A pen path of a handwritten signature, about width x height millimetres.
std::vector<std::pair<double, double>> SignaturePath(std::mt19937& random, double x, double y, double width,
                                                     double height) {
    std::vector<std::pair<double, double>> points;
    // The wobble gives the vertical swing another frequency than the sideways one, so the loops do
    // not all look the same.
    const double loops = Uniform(random, 5, 9), wobble = Uniform(random, 0.5, 1.5), phase = Uniform(random, 0, kPi);
    for (int i = 0; i <= 400; ++i) {
        const double t = i / 400.0;
        const double px = x + width * t + 2.5 * std::sin(2 * kPi * loops * t + phase);
        // y is the middle line of the signature. The last factor swells the swing from 0.4 at both
        // ends to 1 in the middle: for a height of 10 mm, from 2 to 5 mm either way.
        const double py = y + height / 2 * std::sin(2 * kPi * loops * t * wobble) * (0.4 + 0.6 * std::sin(kPi * t));
        points.emplace_back(px, py);
    }
    return points;
}

// A dark photo touching side: depth x extent millimetres of dark, mottled picture.
void PaintDarkPhoto(Sheet& sheet, std::mt19937& random, Side side) {
    const double depth = Uniform(random, 18, 80), extent = Uniform(random, 30, 60);
    // Keeps 40 mm to both corners, so the photo touches one side only. Even the widest, 60 mm on a
    // 210 mm side, leaves a start between 40 and 110.
    const double along = Uniform(random, 40, SideLength(side) - 40 - extent);
    const double base = Uniform(random, 25, 70);
    const RgbColour tint{Level(base * 1.1), Level(base), Level(base * 0.85)};
    auto [x0, y0] = OnSide(side, along, 0);
    auto [x1, y1] = OnSide(side, along + extent, depth);
    // From Right and Bottom the depth runs towards smaller coordinates, so the two corners come in
    // no fixed order and are sorted here.
    const auto left = static_cast<std::int32_t>(sheet.Px(std::min(x0, x1))),
               right = static_cast<std::int32_t>(sheet.Px(std::max(x0, x1)));
    const auto top = static_cast<std::int32_t>(sheet.Px(std::min(y0, y1))),
               bottom = static_cast<std::int32_t>(sheet.Px(std::max(y0, y1)));
    const double blobX = Uniform(random, 0.2, 0.8), blobY = Uniform(random, 0.2, 0.8);
    XorShift grain(random());
    for (std::int32_t y = top; y < bottom; ++y)
        for (std::int32_t x = left; x < right; ++x) {
            const double u = static_cast<double>(x - left) / (right - left),
                         v = static_cast<double>(y - top) / (bottom - top);
            // A soft bright spot in coordinates relative to the photo, so it stretches with it. It
            // adds 45 at its centre and about 2 at half the photo's width away, where the factor
            // is exp(-3).
            const double light = 45 * std::exp(-((u - blobX) * (u - blobX) + (v - blobY) * (v - blobY)) * 12);
            // One value for all three channels, so the mottling varies in brightness and not in
            // colour.
            const int noise = grain.Spread(10);
            sheet.Set(x, y,
                      RgbColour{Level(tint.r + light + noise), Level(tint.g + light + noise),
                                Level(tint.b + light * 0.8 + noise)});
        }
}

// The front of a duplex sheet: a page of text on white paper.
void PaintFront(Sheet& sheet, std::mt19937& random) {
    // Draws its own paper and text from random as it stands, so the same picture comes out twice
    // only if the generator arrives in the same state.
    sheet.Fill(WhitePaper(random));
    PaintText(sheet, random, UniformInt(random, 25, 40), Gray(Uniform(random, 5, 30)));
}

// Paints sheet's scene; front is the sheet's front when it is a show-through back.
void PaintScene(Sheet& sheet, const LabelledSheet& labelled, const LabelledSheet* front) {
    // The ink and the white paper are drawn for every scene, used or not. ShowThroughBack repeats
    // exactly these two steps, so a draw added before PaintFront has to be added there as well.
    std::mt19937 random(labelled.seed);
    const RgbColour black = Gray(Uniform(random, 5, 35));
    PaperLook look = WhitePaper(random);
    switch (labelled.scene) {
        case Scene::CreamPaper:
            look.red = Uniform(random, 246, 252), look.green = Uniform(random, 236, 244),
            look.blue = Uniform(random, 205, 225);
            break;
        case Scene::GreyPaper: {
            const double level = Uniform(random, 120, 158);
            look.red = look.green = level, look.blue = level - 3, look.fibre = 3, look.crinkle = 1.5;
            break;
        }
        case Scene::PinkPaper:
            look.red = Uniform(random, 244, 252), look.green = Uniform(random, 200, 218),
            look.blue = Uniform(random, 210, 228);
            break;
        case Scene::OldPaper: {
            const double luma = Uniform(random, 150, 190);
            // The factors tint the paper yet keep its brightness: weighted as in paperLevel below
            // they come to about 1, so luma 170 gives a level close to 170.
            look.red = luma * 1.12, look.green = luma * 0.99, look.blue = luma * 0.72;
            look.fibre = 3, look.crinkle = Uniform(random, 3, 6);
            break;
        }
        case Scene::TextOnDarkPaper: {
            const double luma = Uniform(random, 95, 140);
            // Picks a bluish, a reddish or a greenish paper. Each set of factors keeps the
            // weighted brightness within about 2 percent of luma, so the hue does not decide how
            // dark the page is.
            const int hue = UniformInt(random, 0, 2);
            look.red = luma * (hue == 0 ? 0.8 : hue == 1 ? 1.15 : 0.9);
            look.green = luma * (hue == 0 ? 1.0 : hue == 1 ? 0.97 : 1.12);
            look.blue = luma * (hue == 0 ? 1.35 : hue == 1 ? 0.8 : 0.85);
            look.fibre = 3;
            break;
        }
        default: break;
    }
    // Brightness as a weighted mean; the weights add up to 256, so a neutral gray keeps its level.
    // Gray paper of 140, 140, 137 gives about 139.7. Holes and shadows are shaded relative to it.
    const double paperLevel = (77 * look.red + 150 * look.green + 29 * look.blue) / 256;
    // The front fills the sheet with paper of its own, so look goes unused for this scene.
    if (labelled.scene == Scene::ShowThroughFront) {
        PaintFront(sheet, random);
    } else {
        sheet.Fill(look);
    }
    if (labelled.scene == Scene::OldPaper)
        for (int i = UniformInt(random, 2, 4); i > 0; --i) {  // faint stains
            const double cx = sheet.Px(Uniform(random, 20, 190)), cy = sheet.Px(Uniform(random, 20, 277));
            const double r = sheet.Px(Uniform(random, 10, 30)), depth = Uniform(random, 4, 9);
            // Walks the square around the stain and skips its corners, where d is 1 or more. The
            // darkening falls smoothly to the rim: a depth of 8 takes 8 off at the centre, 6 at
            // half the radius and 0 at the rim. A centre 20 mm from the edge with a radius of 30
            // reaches beyond the sheet.
            for (auto y = static_cast<std::int32_t>(cy - r); y < cy + r; ++y)
                for (auto x = static_cast<std::int32_t>(cx - r); x < cx + r; ++x) {
                    const double d = std::hypot(x - cx, y - cy) / r;
                    if (d < 1) sheet.Darken(x, y, depth * (1 - d * d));
                }
        }

    // Whole steps, so specks keep roughly their size on paper: 1 at 150 and 200 dpi, 2 at 300.
    const int dustScale = std::max(1, static_cast<int>(sheet.Dpi() / 150));
    // Blank and content sheets alike get this dust, so specks alone tell nothing about the label.
    // It lies beneath the holes, borders and marks painted next.
    sheet.Dust(random, UniformInt(random, 10, 40), dustScale + 1, 40, 150);
    switch (labelled.scene) {
        case Scene::TwoHolePunch:
        case Scene::FourHolePunch:
            PunchHoles(sheet, random, labelled.side, labelled.scene == Scene::TwoHolePunch ? 2 : 4, paperLevel);
            // The shadow goes to the next side round, never to the one with the holes; from the
            // last entry the modulo leads back to the first.
            if (Chance(random, 0.4))
                PaintShadow(sheet, random, kSides[(static_cast<int>(labelled.side) + 1) % 4], paperLevel);
            break;
        case Scene::Border:
            PaintBorder(sheet, random, labelled.side);
            // Chance comes first in the condition, so the draw is made whatever the side is. A
            // border on the left leaves no room for holes there.
            if (Chance(random, 0.3) && labelled.side != Side::Left)
                PunchHoles(sheet, random, Side::Left, 2, paperLevel);
            break;
        case Scene::Shadow: PaintShadow(sheet, random, labelled.side, paperLevel); break;
        case Scene::ShowThroughBack: {
            // Repaints the front from its own seed, so the text shining through is that of the
            // sheet labelled as its front. The two discarded results bring frontRandom to the
            // state in which PaintScene calls PaintFront. front is not null here: MakeSheet
            // refuses a back without one.
            Sheet frontSheet(sheet.Dpi(), kSheetWidth, kSheetHeight);
            std::mt19937 frontRandom(front->seed);
            Gray(Uniform(frontRandom, 5, 35));  // as PaintScene draws it for the front
            WhitePaper(frontRandom);
            PaintFront(frontSheet, frontRandom);
            // The radius is meant for 300 dpi and scaled to the sheet's: a draw of 2.4 gives 2
            // pixels at 300 dpi and 1 at 150. It does not fall below 1.
            const int blur = std::max(1, static_cast<int>(std::lround(Uniform(random, 1, 3) * sheet.Dpi() / 300)));
            AddShowThrough(sheet, frontSheet, Uniform(random, 0.05, 0.15), Uniform(random, -3, 3),
                           Uniform(random, -3, 3), blur);
            break;
        }
        // Comes on top of the dust painted above: more specks, and larger ones, up to 3 at 150 and
        // 200 dpi and 5 at 300.
        case Scene::DustAndJpeg: sheet.Dust(random, UniformInt(random, 120, 300), dustScale * 2 + 1, 30, 160); break;
        case Scene::PageNumber: {
            const int number = UniformInt(random, 10, 250);
            const std::string text = Chance(random, 0.5) ? "- " + std::to_string(number) + " -"
                                                         : std::to_string(number);
            // Each character takes 6/7 of the cap height. "- 42 -" at 4.2 mm is 6 * 3.6 = 21.6 mm
            // wide and starts at 105 - 10.8 = 94.2 mm when centred.
            const double cap = Uniform(random, 3.5, 4.5), width = text.size() * 6 * cap / 7;
            // Either centred at the foot or set against the right margin at the head. At the foot
            // cap is taken off too, since the text is placed by its top.
            if (Chance(random, 0.6))
                sheet.Text(105 - width / 2, kSheetHeight - Uniform(random, 11, 16) - cap, text, cap, black);
            else
                sheet.Text(kSheetWidth - Uniform(random, 12, 18) - width, Uniform(random, 11, 16), text, cap, black);
            break;
        }
        case Scene::TypedLine:
            sheet.Text(Uniform(random, 20, 30), Uniform(random, 25, 60), OneLine(random, UniformInt(random, 40, 60)),
                       Uniform(random, 2.5, 3.2), black);
            break;
        case Scene::Signature: {
            const RgbColour pen = Chance(random, 0.5) ? RgbColour{25, 35, 120} : black;
            // Even the longest signature ends on the paper: 140 + 55 mm and 2.5 mm of sway reach
            // 197.5 of 210.
            const double x = Uniform(random, 110, 140), y = Uniform(random, 210, 250);
            sheet.Stroke(SignaturePath(random, x, y, Uniform(random, 40, 55), Uniform(random, 8, 14)),
                         Uniform(random, 0.45, 0.6), pen);
            break;
        }
        case Scene::PencilMark: {
            // Half a turn covers all directions, as a line has no front end. The mark extends at
            // most 7.5 mm from its centre, well within the 40 mm kept to the edges.
            const double length = Uniform(random, 10, 15), angle = Uniform(random, 0, kPi);
            const double cx = Uniform(random, 40, 170), cy = Uniform(random, 40, 257);
            const double dx = std::cos(angle) * length / 2, dy = std::sin(angle) * length / 2;
            sheet.Stroke({{cx - dx, cy - dy}, {cx + dx, cy + dy}}, Uniform(random, 0.6, 0.8),
                         Gray(Uniform(random, 90, 118)));
            break;
        }
        case Scene::TickMark: {
            const double along = Uniform(random, 50, SideLength(labelled.side) - 50);
            const auto [cx, cy] = OnSide(labelled.side, along, 10);
            const double size = Uniform(random, 1.0, 1.3);
            // The tick stays upright on every side instead of turning with it. Its longest arm is
            // 3.5 * 1.3 = 4.55 mm, so centred 10 mm in it keeps about 5 mm from the edge and does
            // not merge with it.
            sheet.Stroke({{cx - 2.5 * size, cy}, {cx - 0.8 * size, cy + 2 * size}, {cx + 3 * size, cy - 3.5 * size}},
                         Uniform(random, 0.6, 0.8), black);
            break;
        }
        case Scene::TextWithHoles:
            PaintText(sheet, random, UniformInt(random, 6, 25), black);
            // The holes go over the text. Four are allowed only on the long sides, where the row
            // fits; Chance is asked first, so the draws do not depend on the side.
            PunchHoles(sheet, random, labelled.side,
                       Chance(random, 0.5) && (labelled.side == Side::Left || labelled.side == Side::Right) ? 4 : 2,
                       paperLevel);
            break;
        case Scene::DarkPhotoAtEdge: PaintDarkPhoto(sheet, random, labelled.side); break;
        case Scene::TextOnDarkPaper:
            sheet.Text(25, Uniform(random, 25, 60), SampleText(random, UniformInt(random, 3, 10), 50),
                       Uniform(random, 2.6, 3.2), Gray(Uniform(random, 5, 25)));
            break;
        default: break;
    }
    // Last, so that the noise lies over paper and marks alike, as a sensor would add it.
    sheet.SensorNoise(labelled.seed, 2);
}

std::vector<LabelledSheet> BuildSet() {
    std::vector<LabelledSheet> set;
    // Counts sheets across all scenes, not within one, so the side a scene starts with depends on
    // the rows before it.
    std::uint32_t turn = 0;
    for (const SceneInfo& info : kScenes) {
        std::vector<Side> sides;
        if (info.everySide)
            sides.assign(std::begin(kSides), std::end(kSides));
        else
            sides.push_back(Side::Left);
        for (Side side : sides)
            for (Capture capture : kCaptures)
                for (std::uint32_t dpi : kResolutions) {
                    LabelledSheet sheet;
                    sheet.scene = info.scene;
                    sheet.capture = capture;
                    sheet.dpi = dpi;
                    sheet.side = side;
                    if (!info.everySide && HasSide(info.scene)) {
                        // Four holes fit only the long sides; others turn through all four.
                        sheet.side = info.scene == Scene::FourHolePunch ? (turn % 2 == 0 ? Side::Left : Side::Right)
                                                                        : kSides[(turn + 3) % 4];
                    }
                    ++turn;
                    // Depends only on the position in the set: 7936 for the first sheet, 15855 for
                    // the second. The odd factor makes even and odd seeds alternate, which the
                    // JPEG choice below builds on.
                    sheet.seed = 7919u * static_cast<std::uint32_t>(set.size() + 1) + 17u;
                    sheet.label = IsBlankScene(info.scene) ? SheetLabel::Blank : SheetLabel::Content;
                    // 1-bit sheets keep the default quality. Dusty sheets all get a coarse 35 to
                    // 60; of the others, every second one gets 70 to 90. The fifth sheet has seed
                    // 39612, which is even and leaves 6 modulo 21, hence quality 76.
                    if (capture != Capture::BlackWhite) {
                        if (info.scene == Scene::DustAndJpeg)
                            sheet.jpegQuality = 35 + static_cast<int>(sheet.seed % 26);
                        else if (sheet.seed % 2 == 0)
                            sheet.jpegQuality = 70 + static_cast<int>(sheet.seed % 21);
                    }
                    sheet.name = std::string(info.name) +
                                 (HasSide(info.scene) ? std::string("/") + SideName(sheet.side) : "") + "/" +
                                 CaptureName(capture) + "/" + std::to_string(dpi) + "dpi";
                    set.push_back(sheet);
                }
    }
    // A second pass, because the fronts stand after the backs in kScenes and have no index yet
    // while the backs are made. Capture and resolution together single out one front, as that
    // scene has one sheet for each pair.
    for (LabelledSheet& back : set) {
        if (back.scene != Scene::ShowThroughBack) continue;
        for (std::size_t i = 0; i < set.size(); ++i)
            if (set[i].scene == Scene::ShowThroughFront && set[i].capture == back.capture && set[i].dpi == back.dpi)
                back.front = static_cast<int>(i);
    }
    return set;
}

}  // namespace

const std::vector<LabelledSheet>& LabelledSet() {
    // Built at the first call and kept to the end of the program, so references and the indices in
    // front stay valid. C++ makes this initialisation happen once even when threads race for it.
    static const std::vector<LabelledSheet> set = BuildSet();
    return set;
}

RecordPtr MakeSheet(const LabelledSheet& labelled, std::string* error) {
    Sheet sheet(labelled.dpi, kSheetWidth, kSheetHeight);
    // front is an index into LabelledSet(). A negative or too large one becomes null, which is an
    // error only for a show-through back; the other scenes do not read it.
    const LabelledSheet* front = labelled.front >= 0 && static_cast<std::size_t>(labelled.front) < LabelledSet().size()
                                     ? &LabelledSet()[static_cast<std::size_t>(labelled.front)]
                                     : nullptr;
    if (labelled.scene == Scene::ShowThroughBack && front == nullptr) {
        *error = "a show-through back without its front";
        return nullptr;
    }
    PaintScene(sheet, labelled, front);
    const CaptureKind kind = labelled.capture == Capture::BlackWhite ? CaptureKind::BlackWhite
                             : labelled.capture == Capture::Gray     ? CaptureKind::Gray
                                                                     : CaptureKind::Colour;
    return CaptureSheet(sheet, kind, labelled.jpegQuality, error);
}

const char* SceneName(Scene scene) {
    // The names come from the same table that builds the sheet names, so a scene given on the
    // command line matches what is printed.
    for (const SceneInfo& info : kScenes)
        if (info.scene == scene) return info.name;
    return "unknown";
}

const char* CaptureName(Capture capture) {
    switch (capture) {
        case Capture::BlackWhite: return "1-bit";
        case Capture::Gray: return "gray";
        case Capture::Colour: return "colour";
    }
    return "unknown";
}

const char* SideName(Side side) {
    switch (side) {
        case Side::Top: return "top";
        case Side::Right: return "right";
        case Side::Bottom: return "bottom";
        case Side::Left: return "left";
    }
    return "unknown";
}

// Rests on the order of the Scene enum: blank scenes have to be declared up to DustAndJpeg,
// content scenes after it. A scene put on the wrong side gets the wrong label in BuildSet,
// whatever its place in kScenes.
bool IsBlankScene(Scene scene) { return static_cast<int>(scene) <= static_cast<int>(Scene::DustAndJpeg); }
