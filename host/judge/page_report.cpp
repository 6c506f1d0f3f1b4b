// The text and JSON forms of the results. JSON objects are built with
// nlohmann::ordered_json, so that fields keep the documented order.
#include "host/judge/page_report.h"

#include "host/judge/prepare_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace blankpage::judge {

namespace {

using Json = nlohmann::ordered_json;

// Fixed decimals with trailing zeros kept, so 0.06 with four decimals gives "0.0600". Text beyond
// the buffer would be cut off, not overrun it.
std::string Number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// value rounded to decimals places, for JSON numbers of that precision.
double Rounded(double value, int decimals) { return RoundedTo(value, decimals); }

double Ratio(const KtoTileReport& tile) { return TileRatio(tile); }

// Whether text is valid UTF-8, by the library's own rule (the one its
// replacing dump applies).
bool IsUtf8(const std::string& text) {
    // Building the Json value does not check the bytes. The default dump does, and throws
    // type_error at the first invalid sequence, so the dump is made only for that exception and
    // its text is thrown away.
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // The bytes are read as unsigned because a plain char may be negative from 0x80 up, which
    // would index outside kDigits. Byte 0xe9 gives 14 and 9, written "e9".
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// key: name, and when name is not valid UTF-8 also key_bytes: its bytes in hex.
void PutName(Json& object, const std::string& key, const std::string& name) {
    // The name is stored as it is, even when it is not valid UTF-8. An object filled here must
    // therefore be written with Dump, because a plain dump would throw on such a name.
    object[key] = name;
    if (!IsUtf8(name)) object[key + "_bytes"] = Hex(name);
}

// One line of JSON: invalid UTF-8 left in messages becomes U+FFFD.
std::string Dump(const Json& object) { return object.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json JsonTile(const KtoTileReport& tile) {
    Json json;
    json["x"] = tile.x;
    json["y"] = tile.y;
    json["width"] = tile.width;
    json["height"] = tile.height;
    json["mode"] = tile.mode;
    // A negative threshold means the tile was settled by its mode alone, so there are no dark and
    // bright counts to report. The keys stay, as null, so that each tile object has the same
    // fields and JsonDecidedBy can copy them without checking.
    if (tile.threshold < 0) {
        json["threshold"] = nullptr;
        json["dark"] = nullptr;
        json["bright"] = nullptr;
        json["ratio"] = nullptr;
    } else {
        json["threshold"] = tile.threshold;
        json["dark"] = tile.dark;
        json["bright"] = tile.bright;
        json["ratio"] = Rounded(Ratio(tile), 6);
    }
    return json;
}

// A tile's place and size in pixels, then in millimetres (to 0.1 mm).
Json JsonTileBox(const KtoTileReport& tile, double xMm, double yMm, double widthMm, double heightMm) {
    Json json;
    json["x"] = tile.x;
    json["y"] = tile.y;
    json["width"] = tile.width;
    json["height"] = tile.height;
    json["x_mm"] = Rounded(xMm, 1);
    json["y_mm"] = Rounded(yMm, 1);
    json["width_mm"] = Rounded(widthMm, 1);
    json["height_mm"] = Rounded(heightMm, 1);
    return json;
}

// decided_by: the tile in pixels and millimetres, its facts and why.
Json JsonDecidedBy(const PageEvidence& evidence) {
    // No deciding tile gives null for the whole field, not an object of nulls.
    if (!evidence.hasDecidingTile) return Json(nullptr);
    const KtoTileReport& tile = evidence.decidedBy;
    Json json = JsonTileBox(tile, evidence.xMm, evidence.yMm, evidence.widthMm, evidence.heightMm);
    const Json facts = JsonTile(tile);
    // The facts are taken from JsonTile so that its rule for null values holds here too. Reading a
    // missing key of a const Json is undefined, so each key in this list has to be one that
    // JsonTile sets in both of its branches.
    for (const char* key : {"mode", "threshold", "dark", "bright", "ratio"}) json[key] = facts[key];
    json["why"] = evidence.why;
    return json;
}

// faint_marks: the strongest tile of a blank page's faint marks, in pixels
// and millimetres, with their area, depth and the tiles holding them.
Json JsonFaintMarks(const FaintEvidence& faint) {
    const KtoTileReport& tile = faint.tile;
    Json json = JsonTileBox(tile, faint.xMm, faint.yMm, faint.widthMm, faint.heightMm);
    // The mode of the tile's gray levels stands for the paper around the marks.
    json["paper_level"] = tile.mode;
    json["area_mm2"] = Rounded(faint.areaMm2, 2);
    json["levels_below_paper"] = Rounded(faint.levelsBelowPaper, 1);
    json["depth"] = faint.depth;
    json["tiles"] = faint.tiles;
    return json;
}

// The deciding tile is null when no tile was found to hold content. "blank" comes from the verdict
// itself, and a verdict other than 1 counts as not blank.
Json JsonAnalysis(const PageAnalysis& analysis, const std::string& picture) {
    const KtoTileGrid& grid = analysis.grid;
    const KtoTileReport* deciding = analysis.DecidingTile();
    Json json;
    PutName(json, "picture", picture);
    json["margin"] = grid.margin;
    json["tile_width"] = grid.tileWidth;
    json["tile_height"] = grid.tileHeight;
    json["columns"] = grid.columns;
    json["rows"] = grid.rows;
    json["tiles_judged"] = analysis.TilesJudged();
    json["blank"] = analysis.verdict == 1;
    json["deciding_tile"] = deciding != nullptr ? JsonTile(*deciding) : Json(nullptr);
    return json;
}

std::string TextAnalysis(const PageAnalysis& analysis, const std::string& picture) {
    const KtoTileReport* tile = analysis.DecidingTile();
    std::string text = "  tiles drawn in " + picture + ": ";
    // Without a deciding tile the count is that of all tiles of the analysis. Otherwise the number
    // of tiles judged, printed below, also serves as the deciding tile's position in the scan,
    // counted from 1.
    if (tile == nullptr) return text + "all " + std::to_string(analysis.tiles.size()) + " tiles blank";
    text += "tile " + std::to_string(analysis.TilesJudged()) + " at " + std::to_string(tile->x) + "," +
            std::to_string(tile->y) + " (" + std::to_string(tile->width) + " x " + std::to_string(tile->height) +
            ") is not blank: mode " + std::to_string(tile->mode);
    // The mode alone decided this tile, so the line ends here: it has no threshold or ratio to
    // print.
    if (tile->threshold < 0) return text + ", below 160";
    return text + ", threshold " + std::to_string(tile->threshold) + ", dark/bright " + Number(Ratio(*tile), 4) +
           " (over 0.05)";
}

}  // namespace

std::string TextLine(const PageOutcome& outcome) {
    std::string line = outcome.id.Path() + ": page " + std::to_string(outcome.id.number) + ": " +
                       (outcome.blank ? "blank" : "content");
    // The doubt comes either from the module's evidence or, for a verdict taken from a decision,
    // from that decision. Either one is enough for the mark.
    if ((outcome.evidence != nullptr && outcome.evidence->uncertain) || (outcome.decided && outcome.decidedUncertain))
        line += " (uncertain)";
    // The explanation goes on a line of its own within the same string. No newline is put at the
    // end, so the caller has to end the line.
    if (outcome.analysis != nullptr) line += "\n" + TextAnalysis(*outcome.analysis, outcome.picture);
    return line;
}

// The order of the assignments is the order of the fields in the output, so a new field has to be
// added at its documented place. The page's id must have its file set, as it is read without a
// check.
std::string JsonLine(const PageOutcome& outcome) {
    Json json;
    PutName(json, "file", outcome.id.Path());
    json["page"] = outcome.id.number;
    json["pages"] = outcome.id.file->pages;
    json["file_size"] = outcome.id.file->sizeBytes;
    json["blank"] = outcome.blank;
    json["width"] = outcome.width;
    json["height"] = outcome.height;
    json["resolution"] = outcome.resolution;
    json["format"] = page::RecordFormatName(outcome.format);
    json["source"] = page::PixelSourceName(outcome.source);
    json["decode_ms"] = Rounded(outcome.decodeMs, 3);
    json["judge_ms"] = Rounded(outcome.judgeMs, 3);
    if (const PageEvidence* evidence = outcome.evidence) {
        json["decided_by"] = JsonDecidedBy(*evidence);
        // A negative count means that the content tiles were not counted, and it is written as
        // null so that it cannot be taken for zero.
        json["content_tiles"] = evidence->contentTiles >= 0 ? Json(evidence->contentTiles) : Json(nullptr);
        json["tiles"] = evidence->tiles;
        json["uncertain"] = evidence->uncertain;
    } else {
        // The four keys are set to null first, to hold their places. Setting "uncertain" again for
        // a decided page changes its value but not its position.
        for (const char* key : {"decided_by", "content_tiles", "tiles", "uncertain"}) json[key] = nullptr;
        if (outcome.decided) json["uncertain"] = outcome.decidedUncertain;
    }
    if (outcome.preparation != nullptr) json["prepare"] = PreparationJson(*outcome.preparation);
    if (outcome.analysis != nullptr) json["explain"] = JsonAnalysis(*outcome.analysis, outcome.picture);
    const std::string& notice = outcome.id.Notice();
    if (!notice.empty()) json["file_notice"] = notice;
    if (outcome.inNoOutput) json["in_output"] = false;
    if (!outcome.removedAnnotations.empty()) json["removed_annotations"] = outcome.removedAnnotations;
    json["rotation"] = outcome.shown.Degrees();
    if (outcome.shown.mirrored) json["mirrored"] = true;
    // The field depends on the tile count: evidence with zero faint tiles leaves it out
    // altogether.
    if (outcome.evidence != nullptr && outcome.evidence->faint.tiles > 0)
        json["faint_marks"] = JsonFaintMarks(outcome.evidence->faint);
    if (outcome.duplex) {
        json["side"] = outcome.back ? "back" : "front";
        json["sheet"] = outcome.sheet;
    }
    // An empty hash means that none was made for this file, and the field is left out.
    if (const std::string& sha256 = outcome.id.file->Sha256(); !sha256.empty()) json["file_sha256"] = sha256;
    if (outcome.decided) json["decided"] = true;
    return Dump(json);
}

// Shares PutName and Dump with JsonLine, so file names are treated alike in both kinds of record.
// The error text has no field of exact bytes: invalid UTF-8 in it is replaced and cannot be
// recovered from the line.
std::string JsonErrorLine(const std::string& file, std::uint32_t page, const std::string& error, bool inNoOutput,
                          const std::string& fileNotice, const char* side, std::uint64_t sheet) {
    Json json;
    PutName(json, "file", file);
    json["page"] = page == 0 ? Json(nullptr) : Json(page);
    json["error"] = error;
    if (!fileNotice.empty()) json["file_notice"] = fileNotice;
    if (inNoOutput) json["in_output"] = false;
    // A null side leaves out both fields, and sheet is then ignored.
    if (side != nullptr) {
        json["side"] = side;
        json["sheet"] = sheet;
    }
    return Dump(json);
}

// For "a.tif", page 3 and "cannot be read" this gives "a.tif: page 3: cannot be read". With page 0
// the middle part is dropped.
std::string TextErrorLine(const std::string& file, std::uint32_t page, const std::string& error) {
    return file + (page == 0 ? std::string() : ": page " + std::to_string(page)) + ": " + error;
}

std::string ProgramLine(const std::string& text) { return "blankpage: " + text; }

}  // namespace blankpage::judge
