// DrawExplanation (the page with its tiles, and the legend set in
// Leptonica's bitmap font) and DrawThumbnail.
#include "host/encode/output_file.h"
#include "host/render/explain.h"
#include "host/render/reduced_gray.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

namespace blankpage::render {

namespace {

constexpr Rgb kBlankTint{0, 255, 0};
constexpr Rgb kContentTint{255, 100, 0};
constexpr Rgb kDecidingTint{255, 0, 0};
constexpr int kFontSize = 6;  // Leptonica's size at 300 ppi: lines of 25 pixels
constexpr std::uint32_t kPadding = 10;
// A legend line must stay at least kSwatchHeight high: DrawExplanation centres the swatch with an
// unsigned (lineHeight - kSwatchHeight) / 2, which would wrap round if the line were lower.
constexpr std::uint32_t kSwatchWidth = 36, kSwatchHeight = 18, kSwatchGap = 12;
constexpr std::uint32_t kFrame = 2;  // the deciding tile's frame, in picture pixels

// What the detector made of a tile.
enum class Area : std::uint8_t { Blank, Content, Deciding, NotReported, NeverRead };

// Three parts of the page's level to one part of the tint, so print stays readable under the
// colour. The sum is at most 1020, so the quotient fits a byte. White paper (255) gives 191 for a
// tint of 0, 216 for 100 and 255 for 255, which are the values of the palette's swatches; a change
// of these weights must be carried over to them.
std::uint8_t Mix(std::uint32_t level, std::uint32_t tint) { return static_cast<std::uint8_t>((level * 3 + tint) / 4); }

Rgb Tinted(std::uint32_t level, const Rgb& tint) {
    return Rgb{Mix(level, tint.r), Mix(level, tint.g), Mix(level, tint.b)};
}

// Leptonica's font, made once for the process (the pictures are drawn on
// the engine's thread only).
struct FontRelease {
    // bmfDestroy wants the address of the pointer and sets it to null; here that is the operator's
    // own parameter, so unique_ptr's copy is left alone.
    void operator()(L_BMF* font) const { bmfDestroy(&font); }
};
L_BMF* LegendFont() {
    // The first call makes the font and later calls share it. A failed bmfCreate is kept as well:
    // every later call then returns null, and DrawExplanation turns that into an Output failure.
    static const std::unique_ptr<L_BMF, FontRelease> font(bmfCreate(nullptr, kFontSize));
    return font.get();
}

// text with every byte the font lacks (outside printable ASCII) as '?'.
std::string Printable(const std::string& text) {
    std::string printable = text;
    for (char& c : printable)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    return printable;
}

// The picture's palette: for each area kLevels levels of the page's gray
// (tinted as the area is), then the fixed colours of frames, borders and
// legend.
constexpr std::uint32_t kLevels = 32;
// Belongs to kLevels: 255 >> 3 is 31, the last of the 32 levels. If one changes without the other,
// a bright pixel runs into the next area's colours or part of the levels goes unused.
constexpr std::uint32_t kLevelShift = 3;  // level >> 3: one of the 32
// The number of Area's enumerators. An enumerator's value is the number of its block of kLevels
// palette entries, so a new area needs a higher count here and its colours in DrawExplanation's
// palette loop.
constexpr std::uint32_t kAreas = 5;
// The order fixes the palette indexes, 160 for the first entry (5 * 32) up to 168 for the last.
// FixedIndex relies on kLegendBackground being at position 3. The total of 169 colours must stay
// below 256, and below the 0xFF that DrawExplanation uses as its border mark.
constexpr Rgb kFixedColours[] = {ExplainPalette::kBorder,        ExplainPalette::kDecidingFrame,
                                 ExplainPalette::kClosestFrame,  ExplainPalette::kLegendBackground,
                                 ExplainPalette::kText,          ExplainPalette::kNeverReadSwatch,
                                 ExplainPalette::kBlankSwatch,   ExplainPalette::kContentSwatch,
                                 ExplainPalette::kDecidingSwatch};

// The index of a fixed colour (one of kFixedColours) in the palette.
std::uint8_t FixedIndex(const Rgb& colour) {
    // Compares by value, so two fixed colours with equal components would share the first one's
    // index. kText is at position 4 and gives 164.
    for (std::size_t i = 0; i < std::size(kFixedColours); ++i)
        if (kFixedColours[i] == colour) return static_cast<std::uint8_t>(kAreas * kLevels + i);
    return static_cast<std::uint8_t>(kAreas * kLevels + 3);  // the background
}

// Draws with fixed colours into a picture's index pixels. It keeps only a reference: the picture
// must outlive it, and its pixels must already be sized to width * height when something is drawn.
class Canvas {
public:
    explicit Canvas(Picture& picture) : picture_(picture) {}
    void Set(std::int64_t x, std::int64_t y, const Rgb& colour) {
        // Pixels outside the picture are dropped, so Fill and Frame need no clipping of their own.
        // The test for negatives must come before the casts to size_t, which would turn them into
        // huge offsets.
        if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height) return;
        picture_.pixels[static_cast<std::size_t>(y) * picture_.width + static_cast<std::size_t>(x)] =
            FixedIndex(colour);
    }
    // Takes a width and a height, so the far edges are exclusive, whereas Frame takes right and
    // bottom as the last column and row inside the box. A box of zero or negative size draws
    // nothing.
    void Fill(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height, const Rgb& colour) {
        for (std::int64_t row = y; row < y + height; ++row)
            for (std::int64_t column = x; column < x + width; ++column) Set(column, row, colour);
    }
    // An outline thickness pixels wide inside the box.
    void Frame(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, std::int64_t thickness,
               const Rgb& colour) {
        for (std::int64_t y = top; y <= bottom; ++y)
            for (std::int64_t x = left; x <= right; ++x)
                if (x - left < thickness || right - x < thickness || y - top < thickness || bottom - y < thickness)
                    Set(x, y, colour);
    }

private:
    Picture& picture_;
};

// One line of the legend: a swatch (or none) and its text.
struct LegendLine {
    enum class Swatch { None, NeverRead, Grid, Blank, Content, Deciding, Closest } swatch;
    std::string text;
};

// Leptonica counts references to the font's glyphs without a lock: every
// use of the font holds this one.
std::mutex fontMutex;

// Takes fontMutex itself, so no caller may hold it already: the mutex is not recursive. An empty
// text and one that Leptonica cannot measure both give 0.
std::int32_t TextWidth(L_BMF* font, const std::string& text) {
    std::lock_guard<std::mutex> lock(fontMutex);
    l_int32 width = 0;
    if (text.empty() || bmfGetStringWidth(font, text.c_str(), &width) != 0) return 0;
    return width;
}

// Sets text with its top-left corner at (x, y), in the text colour.
bool DrawText(Canvas& canvas, L_BMF* font, const std::string& text, std::int64_t x, std::int64_t y) {
    // Measured before the lock below is taken, because TextWidth locks the same mutex. A width of
    // 0 counts as success with nothing to draw.
    const std::int32_t width = TextWidth(font, text);
    if (width <= 0) return true;
    std::lock_guard<std::mutex> lock(fontMutex);
    // The font has a baseline for each of its three rows of glyphs. Setting the text on the
    // largest keeps the top of every glyph inside the mask.
    const std::int32_t baseline = std::max({font->baseline1, font->baseline2, font->baseline3});
    // A mask of one bit per pixel, which pixCreate clears; pixSetTextline sets the bits of the
    // glyphs, and those alone are copied to the canvas, so the background stays as it was.
    PIX* mask = pixCreate(width + 2, font->lineheight, 1);
    if (mask == nullptr) return false;
    l_int32 drawn = 0, overflow = 0;
    const bool set = pixSetTextline(mask, font, text.c_str(), 1, 0, baseline, &drawn, &overflow) == 0;
    // Leptonica pads its rows to whole 32-bit words, so a row is reached by words per line and not
    // by the mask's width; GET_DATA_BIT takes care of the bit order within a word.
    const l_int32 wordsPerLine = pixGetWpl(mask);
    const l_uint32* data = pixGetData(mask);
    // When setting the text failed the loop is skipped, but control still reaches pixDestroy, so
    // the mask is released on both paths.
    for (l_int32 row = 0; set && row < font->lineheight; ++row) {
        const l_uint32* line = data + row * wordsPerLine;
        for (l_int32 column = 0; column < width + 2; ++column)
            if (GET_DATA_BIT(line, column)) canvas.Set(x + column, y + row, ExplainPalette::kText);
    }
    pixDestroy(&mask);
    return set;
}

// (x, y) is the swatch's top-left corner. Frames are given x + kSwatchWidth - 1 and y +
// kSwatchHeight - 1 because Frame's edges are inclusive, and they come after the fill, which would
// otherwise cover them.
void DrawSwatch(Canvas& canvas, LegendLine::Swatch swatch, std::int64_t x, std::int64_t y) {
    using Swatch = LegendLine::Swatch;
    switch (swatch) {
        case Swatch::None: return;
        case Swatch::NeverRead: canvas.Fill(x, y, kSwatchWidth, kSwatchHeight, ExplainPalette::kNeverReadSwatch); break;
        case Swatch::Grid:
            canvas.Frame(x, y, x + kSwatchWidth - 1, y + kSwatchHeight - 1, 1, ExplainPalette::kBorder);
            // One upright line in the middle of the outlined box makes it look like two
            // neighbouring tiles.
            canvas.Fill(x + kSwatchWidth / 2, y, 1, kSwatchHeight, ExplainPalette::kBorder);
            break;
        case Swatch::Blank: canvas.Fill(x, y, kSwatchWidth, kSwatchHeight, ExplainPalette::kBlankSwatch); break;
        case Swatch::Content: canvas.Fill(x, y, kSwatchWidth, kSwatchHeight, ExplainPalette::kContentSwatch); break;
        case Swatch::Deciding:
            canvas.Fill(x, y, kSwatchWidth, kSwatchHeight, ExplainPalette::kDecidingSwatch);
            canvas.Frame(x, y, x + kSwatchWidth - 1, y + kSwatchHeight - 1, kFrame, ExplainPalette::kDecidingFrame);
            break;
        case Swatch::Closest:
            canvas.Fill(x, y, kSwatchWidth, kSwatchHeight, ExplainPalette::kBlankSwatch);
            canvas.Frame(x, y, x + kSwatchWidth - 1, y + kSwatchHeight - 1, kFrame, ExplainPalette::kClosestFrame);
            break;
    }
}

// Rounds to the given number of decimals: 12.34 with 1 gives "12.3". snprintf cuts a longer text
// to the buffer and still ends it with a zero byte.
std::string Decimal(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Makes the lines in the order they are drawn; DrawExplanation takes the legend's width and height
// from them before it allocates the picture. A page without a deciding tile gets 7 lines, others
// get 10 and up to 3 notes on uncertainty.
std::vector<LegendLine> LegendOf(const judge::PageAnalysis& analysis, const judge::PageEvidence& evidence,
                                 const std::string& title) {
    using Swatch = LegendLine::Swatch;
    std::vector<LegendLine> lines;
    lines.push_back({Swatch::None, Printable(title)});
    lines.push_back({Swatch::NeverRead, "margin band: never read by the detector"});
    lines.push_back({Swatch::Grid, "tile grid: " + std::to_string(analysis.grid.columns) + " x " +
                                       std::to_string(analysis.grid.rows) + " tiles of " +
                                       std::to_string(analysis.grid.tileWidth) + " x " +
                                       std::to_string(analysis.grid.tileHeight) + " px"});
    lines.push_back({Swatch::Blank, "blank tile"});
    lines.push_back({Swatch::Content, "content tile (not blank)"});
    // The same choice on evidence.blank picks the colour of the frame around the tile in
    // DrawExplanation; the two must agree, or the legend explains a frame that is not in the
    // picture.
    lines.push_back({evidence.blank ? Swatch::Closest : Swatch::Deciding,
                     evidence.blank ? "deciding tile: on a blank page the one closest to the cut"
                                    : "deciding tile: the first that is not blank"});
    if (!evidence.hasDecidingTile) {
        lines.push_back({Swatch::None, "the page has no tiles (no pixels): blank"});
        return lines;
    }
    const KtoTileReport& tile = evidence.decidedBy;
    // decidedIndex counts from 0 and the legend from 1: index 0 of 12 tiles reads "tile 1 of 12".
    lines.push_back({Swatch::None, "decided by tile " + std::to_string(evidence.decidedIndex + 1) + " of " +
                                       std::to_string(evidence.tiles) + ": x " + Decimal(evidence.xMm, 1) + " mm, y " +
                                       Decimal(evidence.yMm, 1) + " mm, " + Decimal(evidence.widthMm, 1) + " x " +
                                       Decimal(evidence.heightMm, 1) + " mm (x " + std::to_string(tile.x) + ", y " +
                                       std::to_string(tile.y) + " px, " + std::to_string(tile.width) + " x " +
                                       std::to_string(tile.height) + " px)"});
    // A negative threshold marks a tile without threshold figures: threshold, dark, bright and
    // ratio show as "-", and TileRatio is not called for it. The mode is printed in both cases.
    const bool moded = tile.threshold < 0;
    lines.push_back({Swatch::None, "mode " + std::to_string(tile.mode) + ", threshold " +
                                       (moded ? "-" : std::to_string(tile.threshold)) + ", dark " +
                                       (moded ? "-" : std::to_string(tile.dark)) + ", bright " +
                                       (moded ? "-" : std::to_string(tile.bright)) + ", ratio " +
                                       (moded ? "-" : Decimal(judge::TileRatio(tile), 4))});
    lines.push_back({Swatch::None, "why: " + evidence.why});
    lines.push_back({Swatch::None, "content tiles: " + std::to_string(evidence.contentTiles) + " of " +
                                       std::to_string(evidence.tiles)});
    if (evidence.uncertain && !evidence.blank)
        lines.push_back({Swatch::None, "uncertain: at most 2 content tiles, all in the outermost tiles"});
    if (evidence.closeToTheCut)
        lines.push_back({Swatch::None, "uncertain: the closest tile is at least half way to the cut (2.5 %)"});
    if (evidence.faint.tiles > 0)
        lines.push_back({Swatch::None, "uncertain: faint marks " + std::to_string(evidence.faint.depth) +
                                           " or more levels below their paper would make a tile content were they "
                                           "dark (x " +
                                           Decimal(evidence.faint.xMm, 1) + " mm, y " + Decimal(evidence.faint.yMm, 1) +
                                           " mm)"});
    return lines;
}

// The tile index of the grid along one side for source position p, or -1
// outside the grid.
std::int64_t TileAlong(std::int64_t p, std::int32_t margin, std::int32_t step, std::int32_t count, std::int64_t end) {
    // end is exclusive. With margin 10, step 100, count 3 and end 310, position 250 gives 240 /
    // 100 = tile 2, while 9 and 310 give -1. The test of step also keeps the division from a zero
    // divisor.
    if (step <= 0 || count <= 0 || p < margin || p >= end) return -1;
    return std::min<std::int64_t>((p - margin) / step, count - 1);
}

// Whether the span first..last holds a tile border: the first pixel of a
// tile (origin + k * step, below end) or the grid's last pixel.
bool HoldsBorder(std::int64_t first, std::int64_t last, std::int64_t origin, std::int64_t step, std::int64_t end) {
    // Both ends of the span are inclusive, end is exclusive. A span wholly before the grid or
    // wholly after it holds no border.
    if (step <= 0 || last < origin || first >= end) return false;
    if (first <= end - 1 && end - 1 <= last) return true;
    // Rounds up to the first tile start at or after first. With origin 10 and step 100, the span
    // 105..112 gives k = (95 + 99) / 100 = 1 and the border 110, which it holds; 111..115 gives k
    // = 2 and the border 210, which lies beyond it.
    const std::int64_t k = first <= origin ? 0 : (first - origin + step - 1) / step;
    const std::int64_t border = origin + k * step;
    return border <= last && border < end;
}

}  // namespace

void ExplanationPageSize(std::uint32_t width, std::uint32_t height, double scale, std::uint32_t* pageWidth,
                         std::uint32_t* pageHeight) {
    // The scale is held to 1e-6..1, so the page is never enlarged. Sides are rounded to the
    // nearest pixel and are at least 1: 2481 at 0.5 becomes 1241, and an empty page still gets a
    // size of 1 x 1.
    scale = std::min(1.0, std::max(scale, 1e-6));
    *pageWidth = static_cast<std::uint32_t>(std::max(1.0, std::floor(width * scale + 0.5)));
    *pageHeight = static_cast<std::uint32_t>(std::max(1.0, std::floor(height * scale + 0.5)));
}

page::Result<Picture> DrawExplanation(const BitmapData& gray, const judge::PageAnalysis& analysis,
                                      const judge::PageEvidence& evidence, const std::string& title, double scale) {
    std::uint32_t width = 0, height = 0;
    // The reduction must have exactly the size that the other overload works out from the same
    // scale, since that one refuses a copy of another size.
    ExplanationPageSize(gray.width, gray.height, scale, &width, &height);
    ReducedGray reduced;
    try {
        reduced = ReduceGray(ViewOf(gray), width, height);
    } catch (const std::bad_alloc&) {
        return page::Status(page::Failure::OutOfMemory, "out of memory for the picture");
    }
    return DrawExplanation(gray, reduced, analysis, evidence, title, scale);
}

page::Result<Picture> DrawExplanation(const BitmapData& gray, const ReducedGray& reduced,
                                      const judge::PageAnalysis& analysis, const judge::PageEvidence& evidence,
                                      const std::string& title, double scale) {
    Picture picture;
    L_BMF* font = LegendFont();
    if (font == nullptr) return encode::OutputError("cannot set up Leptonica's bitmap font for the legend");
    // The same limits as in ExplanationPageSize, applied again because the resolution and the test
    // for borders below use scale directly.
    scale = std::min(1.0, std::max(scale, 1e-6));
    ExplanationPageSize(gray.width, gray.height, scale, &picture.pageWidth, &picture.pageHeight);
    // The pixel loop reads reduced with the page part's width and height, so a smaller copy would
    // be read past its end. A page without pixels is exempt: its page part is still at least 1 x
    // 1, which an empty copy cannot match.
    if (gray.width != 0 && gray.height != 0 &&
        (reduced.width != picture.pageWidth || reduced.height != picture.pageHeight))
        return encode::OutputError("the page's reduced copy is not of the picture's size");
    // Follows the scale so that the page part keeps its physical size: 300 dots per inch at 0.5
    // become 150.
    picture.resolution = static_cast<std::uint32_t>(std::max(1.0, std::floor(gray.resolution * scale + 0.5)));
    const std::vector<LegendLine> lines = LegendOf(analysis, evidence, title);
    // The 6 extra pixels are split by the drawing loop, which sets the text 3 pixels below the top
    // of its line.
    const std::uint32_t lineHeight = static_cast<std::uint32_t>(font->lineheight) + 6;
    std::uint32_t legendWidth = 0;
    for (const LegendLine& line : lines) {
        // Must equal the step the drawing loop makes past a swatch (36 + 12 = 48 pixels), or the
        // longest line is cut off at the picture's right edge.
        const std::uint32_t indent = line.swatch == LegendLine::Swatch::None ? 0 : kSwatchWidth + kSwatchGap;
        legendWidth = std::max(legendWidth, indent + static_cast<std::uint32_t>(TextWidth(font, line.text)));
    }
    picture.legendWidth = legendWidth + 2 * kPadding;
    // The wider of page and legend decides. Beside a narrower page part the picture keeps the
    // legend's background, with which all pixels are filled first.
    picture.width = std::max(picture.pageWidth, picture.legendWidth);
    picture.height = picture.pageHeight + 2 * kPadding + lineHeight * static_cast<std::uint32_t>(lines.size());
    picture.channels = 1;
    // The picture's pixels tell of a shortage of memory by std::bad_alloc only.
    try {
        picture.pixels.assign(std::size_t{picture.width} * picture.height,
                              FixedIndex(ExplainPalette::kLegendBackground));
    } catch (const std::bad_alloc&) {
        return page::Status(page::Failure::OutOfMemory, "out of memory for the picture");
    }

    // Every tile's area, in scan order.
    const KtoTileGrid& grid = analysis.grid;
    // A negative tile count is taken as 0. Tiles that analysis does not report keep NotReported
    // and show the page in plain gray.
    std::vector<Area> areas(static_cast<std::size_t>(std::max<std::int64_t>(analysis.TileCount(), 0)),
                            Area::NotReported);
    const std::size_t deciding = analysis.DecidingIndex();
    // Stops at the shorter of the two lists. The deciding tile is tested first, so it gets its own
    // tint whatever its blank flag says.
    for (std::size_t i = 0; i < analysis.tiles.size() && i < areas.size(); ++i)
        areas[i] = i == deciding ? Area::Deciding : analysis.tiles[i].blank != 0 ? Area::Blank : Area::Content;
    // The grid's exclusive right end, cut at the page's edge. The sum is made in 64 bits so that a
    // large column count times the tile width cannot overflow.
    const std::int64_t gridRight =
        std::min<std::int64_t>(gray.width, std::int64_t{grid.margin} + std::int64_t{grid.columns} * grid.tileWidth);
    const std::int64_t gridBottom =
        std::min<std::int64_t>(gray.height, std::int64_t{grid.margin} + std::int64_t{grid.rows} * grid.tileHeight);
    std::vector<std::int64_t> x0, x1, y0, y1;
    // x0[px]..x1[px] are used below as the first and last source column behind picture column px,
    // both inclusive; y0 and y1 do the same for rows.
    BoxSpans(gray.width, picture.pageWidth, &x0, &x1);
    BoxSpans(gray.height, picture.pageHeight, &y0, &y1);
    // Borders only where a tile keeps room inside them.
    const bool showBorders = std::min(grid.tileWidth, grid.tileHeight) * scale >= 3;
    std::vector<std::int32_t> columnTile(picture.pageWidth);
    std::vector<std::uint8_t> columnBorder(picture.pageWidth);
    for (std::uint32_t px = 0; px < picture.pageWidth; ++px) {
        // The middle source pixel decides for a span that lies across two tiles. Columns are the
        // same for every row, so tile and border are worked out once here.
        columnTile[px] = static_cast<std::int32_t>(
            TileAlong((x0[px] + x1[px]) / 2, grid.margin, grid.tileWidth, grid.columns, gridRight));
        columnBorder[px] = showBorders && HoldsBorder(x0[px], x1[px], grid.margin, grid.tileWidth, gridRight);
    }
    std::vector<std::uint8_t> areaIndex(areas.size());
    for (std::size_t i = 0; i < areas.size(); ++i) areaIndex[i] = static_cast<std::uint8_t>(areas[i]);
    const auto neverRead = static_cast<std::uint8_t>(Area::NeverRead);
    // The palette: every area's levels, then the fixed colours.
    picture.palette.resize(kAreas * kLevels);
    for (std::uint32_t q = 0; q < kLevels; ++q) {
        // Spreads the 32 steps evenly over 0..255, so that step 0 is black and step 31 white; step
        // 25 gives 25 * 255 / 31 = 205.
        const std::uint32_t level = q * 255 / (kLevels - 1);
        const auto plain = static_cast<std::uint8_t>(level);
        // Five eighths of the level darken the bands that are never read; white becomes 159, the
        // gray of kNeverReadSwatch.
        const auto dim = static_cast<std::uint8_t>(level * 5 / 8);
        picture.palette[static_cast<std::size_t>(Area::Blank) * kLevels + q] = Tinted(level, kBlankTint);
        picture.palette[static_cast<std::size_t>(Area::Content) * kLevels + q] = Tinted(level, kContentTint);
        picture.palette[static_cast<std::size_t>(Area::Deciding) * kLevels + q] = Tinted(level, kDecidingTint);
        picture.palette[static_cast<std::size_t>(Area::NotReported) * kLevels + q] = Rgb{plain, plain, plain};
        picture.palette[static_cast<std::size_t>(Area::NeverRead) * kLevels + q] = Rgb{dim, dim, dim};
    }
    // The fixed colours must follow directly after the kAreas * kLevels tinted ones, because
    // FixedIndex counts from there.
    for (const Rgb& colour : kFixedColours) picture.palette.push_back(colour);
    const std::uint8_t border = FixedIndex(ExplainPalette::kBorder);
    constexpr std::uint8_t kBorderCode = 0xFF;  // no area's base: those end below kAreas * kLevels
    std::vector<std::uint8_t> codes(picture.pageWidth);
    // TileAlong returns -1 for a row outside the grid, so -2 matches no row and the first pass
    // always builds the codes.
    std::int64_t codesRow = -2;
    bool codesBorder = false;
    Canvas canvas(picture);
    for (std::uint32_t py = 0; py < picture.pageHeight && !reduced.pixels.empty(); ++py) {
        const std::int64_t row = TileAlong((y0[py] + y1[py]) / 2, grid.margin, grid.tileHeight, grid.rows, gridBottom);
        const bool rowBorder = showBorders && HoldsBorder(y0[py], y1[py], grid.margin, grid.tileHeight, gridBottom);
        // Each pixel's palette base for this row (its area's first level),
        // or kBorderCode on a tile border; made again when the tile row changes.
        if (row != codesRow || rowBorder != codesBorder) {
            // Areas are stored row by row, so a tile row starts at row * columns. Rows above or
            // below the grid have no areas and get a null pointer, which the column loop reads as
            // never read.
            const std::uint8_t* rowAreas = row < 0 ? nullptr
                                                   : areaIndex.data() + static_cast<std::size_t>(row) *
                                                                            static_cast<std::size_t>(grid.columns);
            for (std::uint32_t px = 0; px < picture.pageWidth; ++px) {
                const std::int32_t column = columnTile[px];
                const std::uint8_t area = rowAreas == nullptr || column < 0 ? neverRead : rowAreas[column];
                // Borders are drawn inside the grid only: a pixel of the never-read band keeps its
                // shade even where its column or row is marked as a border.
                codes[px] = area != neverRead && (columnBorder[px] != 0 || rowBorder)
                                ? kBorderCode
                                : static_cast<std::uint8_t>(area * kLevels);
            }
            codesRow = row;
            codesBorder = rowBorder;
        }
        // The page's level, the mean of the box this pixel covers, picks one of its area's levels.
        const std::uint8_t* __restrict levels = reduced.pixels.data() + std::size_t{py} * reduced.width;
        const std::uint8_t* __restrict rowCodes = codes.data();
        // The output steps by the whole picture's width, which a wide legend can make larger than
        // the page part, while the reduced copy steps by its own width.
        std::uint8_t* __restrict out = picture.pixels.data() + std::size_t{py} * picture.width;
        const std::uint32_t pageWidth = picture.pageWidth;
        for (std::uint32_t px = 0; px < pageWidth; ++px) {
            const std::uint8_t code = rowCodes[px];
            // A content tile has the base 1 * 32, so level 200 gives 32 + (200 >> 3) = 57, whose
            // colour is level 205 tinted orange: 217, 178, 153. For kBorderCode the sum means
            // nothing and the next line discards it.
            const auto tinted = static_cast<std::uint8_t>(code + (levels[px] >> kLevelShift));
            out[px] = code == kBorderCode ? border : tinted;
        }
    }
    // Frame the tile that decided.
    if (evidence.hasDecidingTile) {
        const KtoTileReport& tile = evidence.decidedBy;
        // Finds the first and last picture column and row whose source span touches the tile, so a
        // tile smaller than one picture pixel is still framed. -1 means that none was found and no
        // frame is drawn. This runs after the pixel loop, which would paint over the frame.
        std::int64_t left = -1, right = -1, top = -1, bottom = -1;
        for (std::uint32_t px = 0; px < picture.pageWidth; ++px)
            if (x1[px] >= tile.x && x0[px] <= tile.x + tile.width - 1) {
                if (left < 0) left = px;
                right = px;
            }
        for (std::uint32_t py = 0; py < picture.pageHeight; ++py)
            if (y1[py] >= tile.y && y0[py] <= tile.y + tile.height - 1) {
                if (top < 0) top = py;
                bottom = py;
            }
        if (left >= 0 && top >= 0)
            canvas.Frame(left, top, right, bottom, kFrame,
                         evidence.blank ? ExplainPalette::kClosestFrame : ExplainPalette::kDecidingFrame);
    }
    // The legend.
    std::int64_t y = picture.pageHeight + kPadding;
    for (const LegendLine& line : lines) {
        std::int64_t x = kPadding;
        if (line.swatch != LegendLine::Swatch::None) {
            DrawSwatch(canvas, line.swatch, x, y + (lineHeight - kSwatchHeight) / 2);
            x += kSwatchWidth + kSwatchGap;
        }
        // The text may be wider than the page but not than the picture, whose width was measured
        // from these same lines. A failure gives up the whole picture.
        if (!DrawText(canvas, font, line.text, x, y + 3)) return encode::OutputError("cannot set the legend's text");
        y += lineHeight;
    }
    return picture;
}

void ThumbnailSize(std::uint32_t width, std::uint32_t height, std::uint32_t maxHeight, std::uint32_t* thumbnailWidth,
                   std::uint32_t* thumbnailHeight) {
    // Never more rows than the page has, so nothing is enlarged, and a maxHeight of 0 still gives
    // 1.
    const std::uint32_t rows = std::min(height, std::max<std::uint32_t>(1, maxHeight));
    // Width times rows over height, rounded to the nearest: 2480 x 3508 at 400 rows gives (992000
    // + 1754) / 3508 = 283 columns. The product needs 64 bits, and height must not be 0. The
    // result is then held to 1..width.
    const auto columns =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (std::uint64_t{width} * rows + height / 2) / height));
    *thumbnailWidth = std::min(columns, width);
    *thumbnailHeight = rows;
}

Picture DrawThumbnail(const BitmapData& gray, std::uint32_t height) {
    // Returns before ThumbnailSize, which divides by the height.
    if (gray.width == 0 || gray.height == 0) return Picture{};
    std::uint32_t width = 0, rows = 0;
    ThumbnailSize(gray.width, gray.height, height, &width, &rows);
    return DrawThumbnailSized(gray, width, rows);
}

Picture DrawThumbnailSized(const BitmapData& gray, std::uint32_t width, std::uint32_t height) {
    return DrawThumbnailSized(gray, ViewOf(gray), width, height);
}

// The pixels come from from; gray supplies the page's true height and resolution, so a thumbnail
// made from a reduced copy still gets the right resolution. If either is empty, the picture has no
// pixels. Unlike DrawExplanation this returns no status, so a std::bad_alloc goes on to the
// caller.
Picture DrawThumbnailSized(const BitmapData& gray, const GrayView& from, std::uint32_t width, std::uint32_t height) {
    Picture picture;
    picture.channels = 1;
    if (gray.width == 0 || gray.height == 0 || from.width == 0 || from.height == 0) return picture;
    ReducedGray reduced = ReduceGray(from, width, height);
    // Taken from the reduction and not from the arguments, because a source smaller than the
    // wanted size gives a smaller result, and width and height must fit the pixels.
    picture.width = picture.pageWidth = reduced.width;
    picture.height = picture.pageHeight = reduced.height;
    // Scaled by the ratio of the heights, multiplying before dividing: 300 dots per inch at 400 of
    // 3508 rows gives 34. At least 1, even for a strong reduction.
    picture.resolution = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{gray.resolution} *
                                                                               reduced.height / gray.height));
    // Moved, not copied, once the sizes have been read. The palette stays empty, which marks the
    // bytes as gray levels and not as indexes.
    picture.pixels = std::move(reduced.pixels);
    return picture;
}

}  // namespace blankpage::render
