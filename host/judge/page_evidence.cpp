// MakeEvidence and the words of the evidence.
#include "host/judge/page_evidence.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace blankpage::judge {

namespace {

constexpr int kLowestBlankMode = 160;                 // the detector's: a tile's mode below it is content
constexpr std::uint64_t kBrightPerDarkAtTheCut = 20;  // dark / bright = 0.05

// The factor 25.4 makes the product a double before the division, so nothing is truncated: 150
// pixels at 300 dots per inch give 12.7.
double Millimetres(std::int64_t pixels, std::int32_t resolution) { return pixels * 25.4 / resolution; }

// Whether tile a is further from blank than tile b: a higher dark / bright,
// compared exactly.
bool HigherRatio(const KtoTileReport& a, const KtoTileReport& b) {
    // Cross-multiplying avoids dividing by a bright count of 0. Equal ratios give false, which
    // lets MakeEvidence keep the first of equal tiles.
    return std::uint64_t{a.dark} * b.bright > std::uint64_t{b.dark} * a.bright;
}

// A negative threshold means the mode alone decided the tile, so its paper level is told in place
// of a percentage.
std::string WhyText(const KtoTileReport& tile, bool blank) {
    if (tile.threshold < 0)
        return "paper level " + std::to_string(tile.mode) + " is below " + std::to_string(kLowestBlankMode);
    if (blank) return "closest to the cut: " + PercentText(tile) + " dark pixels, at most 5 %";
    return PercentText(tile) + " dark pixels, more than 5 %";
}

}  // namespace

double RoundedTo(double value, int decimals) {
    // Scaling moves the wanted decimals in front of the point: 62.04 to one decimal becomes 620.4,
    // then 620, then 62.0. Halves round away from zero.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

double TileRatio(const KtoTileReport& tile) {
    if (tile.threshold < 0 || tile.bright == 0) return 0.0;
    return static_cast<double>(tile.dark) / static_cast<double>(tile.bright);
}

std::string PercentText(const KtoTileReport& tile) {
    const double percent = 100.0 * TileRatio(tile);
    // Tested on the integer counts, so no floating-point error can blur it: 5 dark to 100 bright
    // is exactly the cut, and "5.0 %" is then the true figure.
    const bool atTheCut = std::uint64_t{tile.dark} * kBrightPerDarkAtTheCut == tile.bright;
    char text[32], cut[32];
    // A ratio of 5.004 % prints as "5.0" and "5.00", both equal to the cut's text, and stops at
    // "5.004". One still closer to 5 ends with four decimals.
    for (int decimals = 1; decimals <= 4; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f %%", decimals, percent);
        std::snprintf(cut, sizeof cut, "%.*f %%", decimals, 5.0);
        // One decimal would show "5.0" for 4.96 or 5.04; more tell the side.
        if (atTheCut || std::strcmp(text, cut) != 0) break;
    }
    return text;
}

std::string FaintMarksText(const FaintEvidence& faint) {
    char text[160];
    std::snprintf(text, sizeof text, "faint marks at %.1f, %.1f mm: %.1f square mm, %.0f levels below the paper (%d)",
                  faint.xMm, faint.yMm, faint.areaMm2, faint.levelsBelowPaper, faint.tile.mode);
    return std::string(text) + (faint.tiles == 1 ? ", in 1 tile" : ", in " + std::to_string(faint.tiles) + " tiles");
}

PageEvidence MakeEvidence(const PageAnalysis& analysis) {
    PageEvidence evidence;
    evidence.blank = analysis.verdict == 1;
    evidence.tiles = analysis.TileCount();
    std::int64_t contentTiles = 0;
    bool allOnEdge = true;
    const KtoTileReport* decided = nullptr;
    for (std::size_t i = 0; i < analysis.tiles.size(); ++i) {
        const KtoTileReport& tile = analysis.tiles[i];
        if (tile.blank != 0) {
            // On a blank page the choice runs through all reported tiles, replacing the held one
            // only for a strictly higher ratio.
            if (evidence.blank && (decided == nullptr || HigherRatio(tile, *decided))) {
                decided = &tile;
                evidence.decidedIndex = i;
            }
            continue;
        }
        // On a page with content the blank tiles above never set decided, so this takes the first
        // tile in scan order that is not blank.
        if (decided == nullptr) {
            decided = &tile;
            evidence.decidedIndex = i;
        }
        ++contentTiles;
        // Stays true when no content tile is met, so the uncertain rule below also asks for at
        // least one.
        allOnEdge = allOnEdge && analysis.OnGridEdge(tile);
    }
    // A scan that stopped early has counted only some of the content tiles, so the partial count
    // is withheld.
    evidence.contentTiles = analysis.complete ? contentTiles : -1;
    if (decided != nullptr) {
        evidence.hasDecidingTile = true;
        // Copied by value, so the evidence does not point into the analysis's tiles.
        evidence.decidedBy = *decided;
        evidence.xMm = Millimetres(decided->x, analysis.resolution);
        evidence.yMm = Millimetres(decided->y, analysis.resolution);
        evidence.widthMm = Millimetres(decided->width, analysis.resolution);
        evidence.heightMm = Millimetres(decided->height, analysis.resolution);
        evidence.why = WhyText(*decided, evidence.blank);
    }
    if (evidence.blank) {
        // With the factor 40, 25 dark to 1000 bright gives 1000 >= 1000 and is close; 24 gives 960
        // and is not.
        evidence.closeToTheCut = decided != nullptr &&
                                 std::uint64_t{decided->dark} * kUncertainBrightPerDark >= decided->bright;
        const FaintMarks& marks = analysis.faint;
        if (marks.tiles > 0 && marks.index < analysis.tiles.size()) {
            FaintEvidence& faint = evidence.faint;
            const KtoTileReport& tile = analysis.tiles[marks.index];
            faint.tiles = marks.tiles;
            faint.tile = tile;
            faint.xMm = Millimetres(tile.x, analysis.resolution);
            faint.yMm = Millimetres(tile.y, analysis.resolution);
            faint.widthMm = Millimetres(tile.width, analysis.resolution);
            faint.heightMm = Millimetres(tile.height, analysis.resolution);
            const double pixelMm = 25.4 / analysis.resolution;
            // The pixel count times the area of one pixel: at 300 dots per inch a side is about
            // 0.0847 mm, so 1000 pixels cover about 7.2 square mm.
            faint.areaMm2 = marks.pixels * pixelMm * pixelMm;
            faint.levelsBelowPaper = marks.levelsBelowPaper;
            faint.depth = marks.depth;
            evidence.why += "; " + FaintMarksText(faint);
        }
        evidence.uncertain = evidence.closeToTheCut || evidence.faint.tiles > 0;
    } else {
        // A settled scan that stopped early already saw the rule fail.
        evidence.uncertain = analysis.complete && contentTiles >= 1 && contentTiles <= kMostUncertainContentTiles &&
                             allOnEdge;
    }
    return evidence;
}

EvidenceFacts FactsOf(const PageEvidence& evidence, std::uint32_t width, std::uint32_t height) {
    EvidenceFacts facts;
    facts.uncertain = evidence.uncertain;
    facts.why = evidence.why;
    facts.contentTiles = evidence.contentTiles;
    facts.tiles = evidence.tiles;
    // Both sides are divisors below, so a page with a zero side gets no box.
    if (evidence.hasDecidingTile && width != 0 && height != 0) {
        const KtoTileReport& tile = evidence.decidedBy;
        facts.hasBox = true;
        // The cast keeps the fraction that integer division would drop: x 620 on a width of 2480
        // gives 0.25. The box is relative to the unturned page; PageJudge::KeepEvidence turns it
        // to the page as shown.
        facts.boxLeft = static_cast<double>(tile.x) / width;
        facts.boxTop = static_cast<double>(tile.y) / height;
        facts.boxWidth = static_cast<double>(tile.width) / width;
        facts.boxHeight = static_cast<double>(tile.height) / height;
    }
    return facts;
}

}  // namespace blankpage::judge
