/*
 * Judges a gray page blank or not by cutting it into tiles and testing the histogram of each. Both
 * public scans share one walk and differ in whether it ends at the first tile with content. A tile
 * passes when its commonest level is bright and few pixels lie at or below a threshold found in
 * its histogram.
 */
#include "support/reference_detector.h"

#include <algorithm>

namespace {

std::vector<TileVerdict> Walk(const GrayPage& page, bool stopAtContent, bool* blank) {
    std::vector<TileVerdict> tiles;
    *blank = true;
    if (page.width <= 0 || page.height <= 0) return tiles;
    // With T below 3 the step can become 0 and the loops endless: T of 2 on a width of 8 gives (8
    // - 4) / 5 = 0. From 12 up, T is at least 3.
    const int resolution = page.resolution < 12 ? 300 : page.resolution;
    const int T = resolution / 4;
    const int M = (page.width >= 4LL * T && page.height >= 4LL * T) ? T : 0;
    const int tileHeight = (page.height - 2 * M) / (page.height / T + 1);
    const int tileWidth = (page.width - 2 * M) / (page.width / T + 1);
    // With no margin the first bound alone would admit an empty tile at y equal to the height.
    for (int y = M; y <= page.height - M && y < page.height; y += tileHeight) {
        for (int x = M; x <= page.width - M && x < page.width; x += tileWidth) {
            TileVerdict tile{};
            tile.x = x;
            tile.y = y;
            tile.width = std::min(tileWidth, page.width - x);
            tile.height = std::min(tileHeight, page.height - y);
            std::uint32_t count[256] = {};
            for (int r = y; r < y + tile.height; ++r)
                for (int c = x; c < x + tile.width; ++c)
                    ++count[page.pixels[static_cast<std::size_t>(r) * page.stride + c]];
            std::uint32_t highest = 0;
            int mode = 0;
            // Going down with a strict comparison lets the brighter level win a tie.
            for (int level = 255; level >= 0; --level)
                if (count[level] > highest) highest = count[level], mode = level;
            tile.mode = static_cast<std::uint8_t>(mode);
            tile.threshold = -1;
            if (mode >= 160) {
                auto at = [&](int level) { return level < 0 ? 0u : count[level]; };
                // Walks down until the three levels below t outnumber the three from t up. A lone
                // dark cluster at 40 stops it at 43; with none it ends at 1.
                int t = mode - 30;
                while (t >= 2 && !(at(t - 3) + at(t - 2) + at(t - 1) > at(t) + at(t + 1) + at(t + 2))) --t;
                tile.threshold = t;
                for (int level = 0; level < 256; ++level) (level <= t ? tile.dark : tile.bright) += count[level];
                // The mode lies above t, so bright is never 0 here.
                tile.blank = static_cast<double>(tile.dark) / tile.bright <= 0.05;
            }
            tiles.push_back(tile);
            if (!tile.blank) {
                *blank = false;
                if (stopAtContent) return tiles;
            }
        }
    }
    return tiles;
}

}  // namespace

std::vector<TileVerdict> ReferenceScan(const GrayPage& page, bool* blank) { return Walk(page, true, blank); }

std::vector<TileVerdict> ReferenceScanAll(const GrayPage& page, bool* blank) { return Walk(page, false, blank); }
