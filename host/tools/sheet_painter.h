// A scanned sheet being painted, in millimetres: paper with real texture,
// ink, punch holes, scanner borders and shadows, show-through, dust and
// sensor noise, then the capture a scanner makes of it (1-bit, gray or
// colour, optionally through JPEG) as a bitmap record. Text comes from
// page_painter's Canvas and its font.
//
//   Sheet              the RGB sheet: Fill, Ink, Disc, Stroke, Text, Darken
//   PaperLook          the paper's colour, texture strengths and light fall-off
//   CaptureSheet       the sheet as a record of format 6, 5 or 3
//   XorShift           the cheap per-pixel noise source
#pragma once

#include "bitmap/bitmap_data.h"
#include "bitmap/record_owner.h"
#include "host/tools/page_painter.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

// A small, fast random source for per-pixel noise (xorshift64*).
class XorShift {
public:
    explicit XorShift(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<std::uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    // Uniform in [-amplitude, amplitude].
    int Spread(int amplitude) {
        return static_cast<int>((std::uint64_t{Next()} * static_cast<std::uint32_t>(2 * amplitude + 1)) >> 32) -
               amplitude;
    }

private:
    std::uint64_t state_;
};

struct PaperLook {
    double red = 250, green = 250, blue = 248;  // the paper's mean colour
    double fibre = 2.0;                         // standard deviation, in levels, of the fine fibre texture
    double crinkle = 0.0;                       // standard deviation of the coarse crinkle texture
    double fallOff = 0.0;                       // levels lost across the sheet by uneven light
    bool fallOffDown = false;                   // the fall-off runs down the sheet instead of across
};

class Sheet {
public:
    // An A4 sheet (or widthMm x heightMm) at dpi, not yet painted.
    Sheet(std::uint32_t dpi, double widthMm = 210, double heightMm = 297);

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    std::uint32_t Dpi() const { return dpi_; }
    double Px(double millimetres) const { return millimetres * dpi_ / 25.4; }

    // Paper over the whole sheet, textured.
    void Fill(const PaperLook& look);
    // Pixel access; outside the sheet reads white and writes nothing.
    RgbColour At(std::int32_t x, std::int32_t y) const;
    void Set(std::int32_t x, std::int32_t y, RgbColour colour);
    // Blends colour over pixel (x, y) with coverage 0..1.
    void Ink(std::int32_t x, std::int32_t y, RgbColour colour, double coverage);
    // A disc centred at (xMm, yMm), its rim softened over a pixel.
    void Disc(double xMm, double yMm, double radiusMm, RgbColour colour);
    // A pen stroke through the points (millimetres) of widthMm.
    void Stroke(const std::vector<std::pair<double, double>>& pointsMm, double widthMm, RgbColour colour);
    // Text in page_painter's font with its capitals capMm high, top-left at (xMm, yMm).
    void Text(double xMm, double yMm, const std::string& text, double capMm, RgbColour ink);
    // Makes pixel (x, y) darker by levels (all channels).
    void Darken(std::int32_t x, std::int32_t y, double levels);
    // count specks of 1..largest pixels of ink.
    void Dust(std::mt19937& random, int count, int largest, int darkest, int lightest);
    // Uniform noise of amplitude levels on every channel.
    void SensorNoise(std::uint64_t seed, int amplitude);
    // The sheet's luma, row by row.
    std::vector<std::uint8_t> Luma() const;

private:
    std::uint32_t dpi_;
    std::int32_t width_, height_;
    std::vector<std::uint8_t> rgb_;
};

// The other side's show-through on back: front mirrored left to right,
// moved by (shiftXMm, shiftYMm), blurred by a box of blurPixels, darkening
// back by opacity times the front's darkness.
void AddShowThrough(Sheet& back, const Sheet& front, double opacity, double shiftXMm, double shiftYMm, int blurPixels);

enum class CaptureKind : std::uint8_t { BlackWhite, Gray, Colour };

// The sheet as a scanner hands it over: 1-bit (luma below 128 black, a set
// bit white), 8-bit gray (luma) or RGB, rows without padding, the record
// and pixels from AllocBuffer; through a JPEG of jpegQuality (1..100) and
// back when it is not 0 (gray and colour). Null with error set on failure.
RecordPtr CaptureSheet(const Sheet& sheet, CaptureKind kind, int jpegQuality, std::string* error);
