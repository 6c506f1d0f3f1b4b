// Canvas and the built-in 5 x 7 font.
#include "host/tools/page_painter.h"

#include <algorithm>
#include <cmath>

namespace {

// 5 x 7 glyphs, one string of 7 rows of 5 columns each ('#' is ink).
struct Glyph {
    char letter;
    // Seven rows of five characters run together, so row r, column c sits at index r * 5 + c.
    // DrawText reads 35 characters without checking the length, so a new glyph needs its trailing
    // spaces too.
    const char* rows;
};

const Glyph kFont[] = {
    {'A', " ### #   ##   #######   ##   ##   #"}, {'B', "#### #   ##   ##### #   ##   ##### "},
    {'C', " ### #   ##    #    #    #   # ### "}, {'D', "#### #   ##   ##   ##   ##   ##### "},
    {'E', "######    #    #### #    #    #####"}, {'F', "######    #    #### #    #    #    "},
    {'G', " ### #   ##    # ####   ##   # ####"}, {'H', "#   ##   ##   #######   ##   ##   #"},
    {'I', " ###   #    #    #    #    #   ### "}, {'J', "  ###   #    #    #    # #  #  ##  "},
    {'K', "#   ##  # # #  ##   # #  #  # #   #"}, {'L', "#    #    #    #    #    #    #####"},
    {'M', "#   ### ### # ## # ##   ##   ##   #"}, {'N', "#   ###  ## # ##  ###   ##   ##   #"},
    {'O', " ### #   ##   ##   ##   ##   # ### "}, {'P', "#### #   ##   ##### #    #    #    "},
    {'Q', " ### #   ##   ##   ## # ##  #  ## #"}, {'R', "#### #   ##   ##### # #  #  # #   #"},
    {'S', " #####    #     ###     #    ##### "}, {'T', "#####  #    #    #    #    #    #  "},
    {'U', "#   ##   ##   ##   ##   ##   # ### "}, {'V', "#   ##   ##   ##   ##   # # #   #  "},
    {'W', "#   ##   ##   ## # ## # ### ###   #"}, {'X', "#   ##   # # #   #   # # #   ##   #"},
    {'Y', "#   ##   # # #   #    #    #    #  "}, {'Z', "#####    #   #   #   #   #    #####"},
    {'0', " ### #   ##  ### # ###  ##   # ### "}, {'1', "  #   ##    #    #    #    #   ### "},
    {'2', " ### #   #    #   #   #   #   #####"}, {'3', "#####   #   #     #     ##   # ### "},
    {'4', "   #   ##  # # #  ######   #    #  "}, {'5', "######    ####     #    ##   # ### "},
    {'6', "  ##  #   #    #### #   ##   # ### "}, {'7', "#####    #   #   #   #    #    #   "},
    {'8', " ### #   ##   # ### #   ##   # ### "}, {'9', " ### #   ##   # ####    #   #  ##  "},
    {'.', "                         ##   ##   "}, {',', "                    ##   ##    #   "},
    {'-', "               ###                 "}, {':', "     ##   ##        ##   ##        "},
    {'!', "  #    #    #    #    #         #  "}, {'?', " ### #   #    #   #   #         #  "},
};

// Searches the table in order after folding a..z to capitals. Null tells DrawText to paint
// nothing, though it still advances by one character cell.
const Glyph* GlyphOf(char letter) {
    const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    for (const Glyph& glyph : kFont)
        if (glyph.letter == upper) return &glyph;
    return nullptr;  // a space, or a character without a glyph
}

// The weights add up to 256, so the shift by 8 divides them out and adding 128 rounds to nearest.
// A gray pixel keeps its exact value: 238 in all three channels gives 238, and white stays 255.
std::uint8_t Level(RgbColour c) { return static_cast<std::uint8_t>((77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8); }

// Takes an int so that sums and differences of channel values can leave 0..255 before they are cut
// back, instead of wrapping round in 8 bits.
std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::min(255, std::max(0, value))); }

// SampleText picks from this table by index, so adding, removing or reordering words changes the
// text that a given seed produces.
const char* const kWords[] = {
    "invoice",  "delivery", "account",   "order",   "the",     "of",     "and",      "for",
    "payment",  "terms",    "within",    "days",    "please",  "find",   "enclosed", "statement",
    "customer", "number",   "reference", "total",   "amount",  "due",    "thank",    "you",
    "regards",  "office",   "report",    "quarter", "meeting", "agenda", "minutes",  "budget",
};

}  // namespace

Canvas::Canvas(std::uint32_t width, std::uint32_t height, RgbColour paper)
    : width_(width), height_(height), pixels_(std::size_t{width} * height, paper) {}

// Unlike Set, this checks no bounds: x must be below the width and y below the height.
RgbColour Canvas::At(std::uint32_t x, std::uint32_t y) const { return pixels_[std::size_t{y} * width_ + x]; }

// Signed coordinates let shapes and text start left of or above the page. The negative test has to
// come before the casts to size_t, which would turn -1 into a huge index.
void Canvas::Set(std::int64_t x, std::int64_t y, RgbColour colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)] = colour;
}

// Covers columns x to x + w - 1 and rows y to y + h - 1; a zero or negative size paints nothing.
// Set clips each pixel, so a rectangle may hang over an edge.
void Canvas::FillRect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, RgbColour colour) {
    for (std::int64_t row = y; row < y + h; ++row)
        for (std::int64_t column = x; column < x + w; ++column) Set(column, row, colour);
}

// Compares squared distances, which avoids a square root. The bounds are inclusive, so a radius of
// 170 spans 341 pixels and a radius of 0 paints one.
void Canvas::FillCircle(std::int64_t cx, std::int64_t cy, std::int64_t radius, RgbColour colour) {
    for (std::int64_t y = cy - radius; y <= cy + radius; ++y)
        for (std::int64_t x = cx - radius; x <= cx + radius; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) Set(x, y, colour);
}

// Long lines are not wrapped; Set cuts off what passes the edge. At scale 2 a character cell is 12
// pixels wide and a line step 20, so 76 characters take 912 pixels.
void Canvas::DrawText(std::int64_t x, std::int64_t y, const std::string& text, std::uint32_t scale, RgbColour ink) {
    std::int64_t penX = x, penY = y;
    for (char letter : text) {
        if (letter == '\n') {
            penX = x;
            // Seven font rows of glyph and three of gap.
            penY += 10 * scale;
            continue;
        }
        if (const Glyph* glyph = GlyphOf(letter))
            for (int row = 0; row < 7; ++row)
                for (int column = 0; column < 5; ++column)
                    if (glyph->rows[row * 5 + column] == '#')
                        FillRect(penX + column * scale, penY + row * scale, scale, scale, ink);
        // Five glyph columns plus one blank; also reached for characters without a glyph, which is
        // how a space gets its width.
        penX += 6 * scale;
    }
}

// One delta goes to all three channels, so a gray pixel stays gray. The delta may be 0, so density
// is an upper bound on the share of pixels changed. Untouched pixels use no second draw, so
// changing density or amplitude also alters everything painted later from the same generator.
void Canvas::AddPaperGrain(std::mt19937& random, double density, int amplitude) {
    std::bernoulli_distribution touched(density);
    std::uniform_int_distribution<int> change(-amplitude, amplitude);
    for (RgbColour& pixel : pixels_) {
        if (!touched(random)) continue;
        const int delta = change(random);
        pixel = RgbColour{Clamp(pixel.r + delta), Clamp(pixel.g + delta), Clamp(pixel.b + delta)};
    }
}

// Width and height are drawn separately, so specks are not always square, and those at the right
// or bottom edge are clipped by Set. The canvas must not be empty and size must be at least 1, or
// the distributions get an invalid range.
void Canvas::AddDust(std::mt19937& random, int count, int size, RgbColour ink) {
    std::uniform_int_distribution<std::int64_t> x(0, width_ - 1), y(0, height_ - 1);
    std::uniform_int_distribution<int> extent(1, size);
    for (int i = 0; i < count; ++i) FillRect(x(random), y(random), extent(random), extent(random), ink);
}

void Canvas::AddShading(int depth) {
    for (std::uint32_t y = 0; y < height_; ++y)
        for (std::uint32_t x = 0; x < width_; ++x) {
            RgbColour& pixel = pixels_[std::size_t{y} * width_ + x];
            // Darkens from left to right and truncates to whole levels. With depth 12 on a page
            // 874 wide, column 0 loses nothing, column 437 loses 6 and the last column 11, so the
            // full depth is not reached.
            const int fall = static_cast<int>(depth * static_cast<double>(x) / width_);
            pixel = RgbColour{Clamp(pixel.r - fall), Clamp(pixel.g - fall), Clamp(pixel.b - fall)};
        }
}

// Only the area common to both pages changes. Ink on the other side darkens this one in proportion
// to its distance from white, so white there leaves a pixel as it is.
void Canvas::AddShowThrough(const Canvas& other, double opacity) {
    for (std::uint32_t y = 0; y < height_ && y < other.height_; ++y)
        for (std::uint32_t x = 0; x < width_ && x < other.width_; ++x) {
            // Counting from the right edge of the other page mirrors it, as when a sheet is turned
            // over.
            const RgbColour back = other.At(other.width_ - 1 - x, y);
            RgbColour& pixel = pixels_[std::size_t{y} * width_ + x];
            auto blend = [opacity](std::uint8_t here, std::uint8_t there) {
                // With opacity 0.07, a channel of 248 over one of 30 loses 0.07 * 225 = 15.75 and
                // becomes 232.
                return Clamp(static_cast<int>(std::lround(here - opacity * (255 - there))));
            };
            pixel = RgbColour{blend(pixel.r, back.r), blend(pixel.g, back.g), blend(pixel.b, back.b)};
        }
}

// The resolution is only recorded in the image; no pixels are rescaled.
SampleImage Canvas::Gray(std::uint32_t resolution) const {
    SampleImage image(width_, height_, 1, 8);
    image.resolution = resolution;
    for (std::size_t i = 0; i < pixels_.size(); ++i) image.samples[i] = Level(pixels_[i]);
    return image;
}

SampleImage Canvas::Rgb(std::uint32_t resolution) const {
    SampleImage image(width_, height_, 3, 8);
    image.resolution = resolution;
    for (std::size_t i = 0; i < pixels_.size(); ++i) {
        // Samples are interleaved by pixel, in the order red, green, blue.
        image.samples[3 * i] = pixels_[i].r;
        image.samples[3 * i + 1] = pixels_[i].g;
        image.samples[3 * i + 2] = pixels_[i].b;
    }
    return image;
}

SampleImage Canvas::Bilevel(std::uint32_t resolution, int threshold) const {
    SampleImage image(width_, height_, 1, 1);
    image.resolution = resolution;
    // Still one array element per pixel, holding 0 or 1. At threshold 128, level 127 becomes 1
    // (black) and 128 becomes 0, so the image must be written as min-is-white.
    for (std::size_t i = 0; i < pixels_.size(); ++i) image.samples[i] = Level(pixels_[i]) < threshold ? 1 : 0;
    return image;
}

// Fills each line with random words until one does not fit. That word is dropped rather than
// carried over, but its draw is spent.
std::string SampleText(std::mt19937& random, int lines, int lineLength) {
    std::uniform_int_distribution<std::size_t> word(0, sizeof kWords / sizeof kWords[0] - 1);
    std::string text;
    for (int line = 0; line < lines; ++line) {
        std::string current;
        while (true) {
            const std::string next = kWords[word(random)];
            // The 1 stands for the space before the word and is counted for the first word too.
            if (static_cast<int>(current.size() + next.size() + 1) > lineLength) break;
            current += (current.empty() ? "" : " ") + next;
        }
        // Every fifth line ends a paragraph with a full stop, which may exceed lineLength by one,
        // and a blank line. So 40 lines take 48 line steps, 960 pixels at scale 2.
        text += current + (line % 5 == 4 ? ".\n\n" : "\n");
    }
    return text;
}
