// What decided a page, in the words and numbers the host reports: the tile
// that decided, how many tiles carry content, and whether the verdict rests
// on little (uncertain).
//
//   PageEvidence        the facts of one page
//   MakeEvidence        the facts from the module's scan of the page
//   EvidenceFacts       what the run's books and the review report keep of them
//   FactsOf             those, with the deciding tile as fractions of the page
//   PercentText         a dark / bright ratio as "5.9 %"
//   RoundedTo           a number rounded to its reported decimals
//
// decided_by: on a page with content the detector's deciding tile, the first
// that is not blank; on a blank page the tile closest to the cut, the one
// with the highest dark / bright ratio (the first of equals).
// Uncertain: a blank page whose closest tile has a ratio of at least half the
// cut (dark / bright >= 0.025) or that holds faint marks (a tile whose marks
// at least 20 to 30 levels below its paper would make it content were they
// dark: PageAnalysis::faint, host/prepare/faint_marks.h), or a page with
// content whose tiles that are not blank are at most two and all lie in the
// outermost row or column of tiles (an edge shadow, a punch hole or a staple
// rather than content).
#pragma once

#include "host/judge/page_analysis.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace blankpage::judge {

// The uncertain rule's limits: a blank page's closest ratio of at least
// 1 / kUncertainBrightPerDark (0.025, half of the detector's 0.05), and at
// most kMostUncertainContentTiles content tiles, all on the grid's edge.
constexpr std::uint64_t kUncertainBrightPerDark = 40;
constexpr std::int64_t kMostUncertainContentTiles = 2;

// A blank page's faint marks, where they are and how strong: the tile holding
// the largest share of them.
struct FaintEvidence {
    std::int64_t tiles = 0;  // tiles holding faint marks; 0: none (the rest is then unset)
    KtoTileReport tile{};    // the strongest
    double xMm = 0, yMm = 0, widthMm = 0, heightMm = 0;
    double areaMm2 = 0;           // its faint pixels' area
    double levelsBelowPaper = 0;  // their mean distance below the tile's paper (its mode)
    std::int32_t depth = 0;       // D, the rule's least distance
};

struct PageEvidence {
    bool blank = false;
    bool hasDecidingTile = false;  // false on a page without tiles (no pixels)
    KtoTileReport decidedBy{};
    std::size_t decidedIndex = 0;  // its place in the scan, from 0
    // The tile's place and size in millimetres, at the resolution the detector took.
    double xMm = 0, yMm = 0, widthMm = 0, heightMm = 0;
    std::string why;  // "paper level 147 is below 160", "5.9 % dark pixels, more than 5 %", and the faint marks'
    std::int64_t contentTiles = -1;  // tiles that are not blank; -1 when the scan stopped before the end
    std::int64_t tiles = 0;          // tiles of the grid
    bool uncertain = false;
    bool closeToTheCut = false;  // uncertain as its closest tile is half way to the cut or more
    FaintEvidence faint;         // a blank page's faint marks (uncertain when faint.tiles > 0)
};

// The evidence of analysis. contentTiles is known when the analysis is
// complete (AnalysisDepth::AllTiles); the rest from a settled one too (a
// blank page's settled scan reports every tile, its faint marks included).
PageEvidence MakeEvidence(const PageAnalysis& analysis);

// What the books and the review report keep of a page's evidence; as made,
// a page without evidence.
struct EvidenceFacts {
    bool uncertain = false;
    std::string why;                            // the deciding tile's why (the report: or the page's error)
    std::int64_t contentTiles = -1, tiles = 0;  // -1: not counted (the scan stopped before the end)
    // The deciding tile, as fractions (0..1) of the page's width and height.
    bool hasBox = false;
    double boxLeft = 0, boxTop = 0, boxWidth = 0, boxHeight = 0;
};

// The facts of evidence of a page of width x height pixels (no box when
// either is 0 or no tile decided).
EvidenceFacts FactsOf(const PageEvidence& evidence, std::uint32_t width, std::uint32_t height);

// The tile's dark / bright ratio, 0 when the mode decided (no threshold).
double TileRatio(const KtoTileReport& tile);

// value rounded to decimals places, for numbers reported at that precision.
double RoundedTo(double value, int decimals);

// The words of a blank page's faint marks: "faint marks at 62.0, 140.3 mm:
// 4.2 square mm, 28 levels below the paper (245), in 3 tiles".
std::string FaintMarksText(const FaintEvidence& faint);

// 100 * dark / bright with one decimal, more where one decimal would show
// 5.0 for a ratio that is not exactly the cut: "5.9 %", "5.04 %".
std::string PercentText(const KtoTileReport& tile);

}  // namespace blankpage::judge
