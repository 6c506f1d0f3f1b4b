// TestPage painting.
#include "prepare_pages.h"

#include "support/records.h"

#include <algorithm>
#include <cmath>
#include <random>

// Pages are built by turning millimetres into pixels at the record's resolution and setting gray
// levels straight in its buffer. The shapes share one clipped painting loop and differ in the test
// that decides whether a pixel belongs to them. The paper level is kept beside the record because
// the noise uses it to tell bare paper from painted shapes. Sizes are rounded to the nearest
// pixel: 100 mm at 100 dpi is 393.7, so 394 pixels.
TestPage::TestPage(double widthMm, double heightMm, std::uint32_t dpi, std::uint8_t paperLevel) : paper_(paperLevel) {
    const auto width = static_cast<std::uint32_t>(std::lround(widthMm * dpi / 25.4));
    const auto height = static_cast<std::uint32_t>(std::lround(heightMm * dpi / 25.4));
    record_.reset(MakeFilledRecord(kFormatGray, width, height, paperLevel, 0, dpi));
}

std::int32_t TestPage::Px(double millimetres) const {
    return static_cast<std::int32_t>(std::lround(millimetres * record_->resolution / 25.4));
}

// Coordinates are not checked, so both must lie inside the page.
std::uint8_t TestPage::At(std::int32_t x, std::int32_t y) const {
    return record_->pixels[static_cast<std::size_t>(y) * record_->stride + static_cast<std::size_t>(x)];
}

namespace {

// Right and bottom are exclusive, and the rectangle is clipped to the page before any pixel is
// touched. The shape is tested at the pixel's centre, hence the 0.5. The count includes pixels
// that already had the level.
template <typename Inside>
std::uint64_t Paint(BitmapData& record, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                    std::uint8_t level, Inside inside) {
    std::uint64_t painted = 0;
    for (std::int32_t y = std::max(0, top);
         y < std::min<std::int32_t>(bottom, static_cast<std::int32_t>(record.height)); ++y)
        for (std::int32_t x = std::max(0, left);
             x < std::min<std::int32_t>(right, static_cast<std::int32_t>(record.width)); ++x)
            if (inside(x + 0.5, y + 0.5)) {
                record.pixels[static_cast<std::size_t>(y) * record.stride + static_cast<std::size_t>(x)] = level;
                ++painted;
            }
    return painted;
}

}  // namespace

std::uint64_t TestPage::Disc(double xMm, double yMm, double diameterMm, std::uint8_t level) {
    // The centre stays fractional so that the disc is not shifted by rounding. The rectangle
    // handed to Paint is a little larger than the disc, since the casts cut off fractions, and the
    // distance test gives the exact shape.
    const double cx = xMm * record_->resolution / 25.4, cy = yMm * record_->resolution / 25.4;
    const double r = diameterMm * record_->resolution / 25.4 / 2;
    return Paint(*record_, static_cast<std::int32_t>(cx - r - 1), static_cast<std::int32_t>(cy - r - 1),
                 static_cast<std::int32_t>(cx + r + 2), static_cast<std::int32_t>(cy + r + 2), level,
                 [&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
}

// Both edges are rounded, not the size, so boxes that share an edge meet without a gap. The pixel
// width then depends on the position: at 200 dpi, 0.7 mm is 5 pixels at 9 mm (71 to 76) but 6 at
// 109 mm (858 to 864).
std::uint64_t TestPage::Box(double xMm, double yMm, double widthMm, double heightMm, std::uint8_t level) {
    return Paint(*record_, Px(xMm), Px(yMm), Px(xMm + widthMm), Px(yMm + heightMm), level,
                 [](double, double) { return true; });
}

std::uint64_t TestPage::Ring(double xMm, double yMm, double diameterMm, double strokeMm, std::uint8_t level) {
    const double cx = xMm * record_->resolution / 25.4, cy = yMm * record_->resolution / 25.4;
    // The stroke is measured inwards from the outer diameter. It must not exceed the radius,
    // because the squared test below would treat a negative inner radius like a positive one.
    const double r = diameterMm * record_->resolution / 25.4 / 2, inner = r - strokeMm * record_->resolution / 25.4;
    return Paint(*record_, static_cast<std::int32_t>(cx - r - 1), static_cast<std::int32_t>(cy - r - 1),
                 static_cast<std::int32_t>(cx + r + 2), static_cast<std::int32_t>(cy + r + 2), level,
                 [&](double x, double y) {
                     const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                     return d2 <= r * r && d2 > inner * inner;
                 });
}

void TestPage::Noise(std::uint32_t seed, int amplitude) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delta(-amplitude, amplitude);
    for (std::uint32_t y = 0; y < record_->height; ++y)
        for (std::uint32_t x = 0; x < record_->width; ++x) {
            std::uint8_t& p = record_->pixels[std::size_t{y} * record_->stride + x];
            // Only pixels still exactly at the paper level are moved, so shapes painted earlier at
            // another level keep it. A second call skips the pixels that the first one moved.
            if (p != paper_) continue;
            // Clamped, so paper at 255 can only get darker.
            p = static_cast<std::uint8_t>(std::min(255, std::max(0, p + delta(random))));
        }
}

std::uint64_t PixelsBelow(const BitmapData& gray, std::uint8_t level) {
    std::uint64_t count = 0;
    // Goes by width, not stride, so padding at the row ends is not counted.
    for (std::uint32_t y = 0; y < gray.height; ++y)
        for (std::uint32_t x = 0; x < gray.width; ++x) count += gray.pixels[std::size_t{y} * gray.stride + x] < level;
    return count;
}
