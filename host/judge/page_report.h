// The result lines of blankpage: text, or JSON Lines with --json.
//
//   TextLine / JsonLine         one judged page
//   TextErrorLine / JsonErrorLine   a page or file that could not be judged
//   ProgramLine                 the one place the program's name heads a line
//
// Every JSON line is one object of valid UTF-8 (nlohmann::json): bytes of a
// name or message that are no UTF-8 become U+FFFD, and a name that was not
// valid UTF-8 also comes exactly, as hex, in a field "<key>_bytes" right
// after it ("file_bytes", "picture_bytes").
#pragma once

#include "host/judge/page_analysis.h"
#include "host/judge/page_evidence.h"
#include "host/page/page_identity.h"
#include "host/page/scan_page.h"

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::judge {

struct PagePreparation;  // host/judge/page_preparation.h

struct PageOutcome {
    page::PageId id;  // the page: its file's path and page count, its number; the file's notice ("file_notice")
    bool blank = false;
    std::uint32_t width = 0, height = 0, resolution = 0;
    std::int32_t format = 0;
    page::PixelSource source = page::PixelSource::Image;  // the file's own image, or a rendering of the page
    page::PageTurn shown;  // how the record is turned to show the page ("rotation", "mirrored")
    double decodeMs = 0, judgeMs = 0;
    const PageEvidence* evidence = nullptr;  // the module's evidence; null when it has none
    const PageAnalysis* analysis = nullptr;  // with --explain, for the page explained
    std::string picture;                     // the picture's path, with analysis
    bool inNoOutput = false;                 // judged, but missing from the output it belongs to: "in_output": false
    const PagePreparation* preparation = nullptr;  // with --prepare: what it did to the page ("prepare")
    // Left out of --remove-blank: its annotations that go with it, by
    // subtype ("removed_annotations": ["FileAttachment"]); empty: none.
    std::vector<std::string> removedAnnotations;
    // --duplex: the page's side ("side": "front" or "back") and 1-based
    // sheet ("sheet") in the stack of all the inputs, the record's last fields.
    bool duplex = false;
    bool back = false;
    std::uint64_t sheet = 0;
    bool decided = false;           // the verdict is a --decisions record's, not judged now: "decided": true
    bool decidedUncertain = false;  // decided, without evidence: "uncertain" as the decision gives it
};

// "FILE: page N: blank" or "...: content", " (uncertain)" after it for an
// uncertain page, and with an analysis a second line telling the deciding
// tile. The source and the notice are left to JSON (the notice goes to
// standard error in the summary).
std::string TextLine(const PageOutcome& outcome);
// {"file":..,"page":..,"pages":..,"file_size":..,"blank":..,"width":..,"height":..,
//  "resolution":..,"format":..,"source":..,"decode_ms":..,"judge_ms":..,
//  "decided_by":{..} or null,"content_tiles":..,"tiles":..,"uncertain":..
//  [,"prepare":{..}][,"explain":{..}][,"file_notice":..][,"in_output":false]
//  [,"removed_annotations":[..]],"rotation":..[,"mirrored":true][,"faint_marks":{..}][,"side":..,"sheet":..]
//  [,"file_sha256":..][,"decided":true]}
// Without evidence the four evidence fields are null ("prepare": see
// prepare_json.h). "rotation" is the clockwise angle the record is turned
// by to show the page, after a mirror image when "mirrored" is there.
// "faint_marks" is there on a blank page holding faint marks (its tile
// holding the largest share of them: x, y, width, height, their _mm,
// paper_level, area_mm2, levels_below_paper, depth, tiles).
// "file_sha256" is the file's content hash when the run made it (JSON
// results always do); "decided" marks a verdict taken from --decisions.
std::string JsonLine(const PageOutcome& outcome);
// {"file":..,"page":N or null,"error":..[,"file_notice":..][,"in_output":false][,"side":..,"sheet":..]};
// page 0 means the whole file. inNoOutput adds "in_output": false (the run
// writes page outputs, and this page is in none of them); a fileNotice that
// is not empty adds "file_notice"; side ("front" or "back", with --duplex)
// adds "side" and "sheet".
std::string JsonErrorLine(const std::string& file, std::uint32_t page, const std::string& error, bool inNoOutput,
                          const std::string& fileNotice = "", const char* side = nullptr, std::uint64_t sheet = 0);
// "FILE: page N: why" or "FILE: why" for page 0.
std::string TextErrorLine(const std::string& file, std::uint32_t page, const std::string& error);

// "blankpage: <text>": every message of the program of its own (errors,
// summaries, notices) begins with its name, here and nowhere else.
std::string ProgramLine(const std::string& text);

}  // namespace blankpage::judge
