// Paints sample pages: paper, text in a small built-in font, shapes, and the
// marks a scanner leaves (paper grain, dust, uneven light, show-through).
// Everything is drawn from a seed, so the same call paints the same page.
//
//   GrayCanvas / RgbCanvas   8-bit pages
//   DrawText                 text lines in a 5 x 7 pixel font, scaled
//   AddPaperGrain, AddDust, AddShading   scanner-like noise
#pragma once

#include "host/tools/sample_writers.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct RgbColour {
    std::uint8_t r, g, b;
};

// An RGB page; a gray page is one whose three channels agree.
class Canvas {
public:
    Canvas(std::uint32_t width, std::uint32_t height, RgbColour paper);

    std::uint32_t Width() const { return width_; }
    std::uint32_t Height() const { return height_; }
    RgbColour At(std::uint32_t x, std::uint32_t y) const;
    void Set(std::int64_t x, std::int64_t y, RgbColour colour);  // outside: ignored
    void FillRect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, RgbColour colour);
    void FillCircle(std::int64_t cx, std::int64_t cy, std::int64_t radius, RgbColour colour);
    // Text from (x, y), each font pixel scale x scale; upper case only (lower
    // case letters are drawn as capitals). Lines break at '\n'.
    void DrawText(std::int64_t x, std::int64_t y, const std::string& text, std::uint32_t scale, RgbColour ink);

    // Scanner-like noise. Grain: sparse pixels darker or lighter by up to
    // amplitude. Dust: count specks of 1..size pixels of ink. Shading: a
    // light fall-off towards one side by up to depth levels.
    void AddPaperGrain(std::mt19937& random, double density, int amplitude);
    void AddDust(std::mt19937& random, int count, int size, RgbColour ink);
    void AddShading(int depth);
    // The mirrored content of other, faintly (opacity 0..1), as on the back
    // of thin paper.
    void AddShowThrough(const Canvas& other, double opacity);

    SampleImage Gray(std::uint32_t resolution) const;
    SampleImage Rgb(std::uint32_t resolution) const;
    // 1 bit per pixel, min-is-white: 1 where the gray level is below threshold.
    SampleImage Bilevel(std::uint32_t resolution, int threshold) const;

private:
    std::uint32_t width_, height_;
    std::vector<RgbColour> pixels_;
};

// Lines of made-up business prose, for filling pages.
std::string SampleText(std::mt19937& random, int lines, int lineLength);
