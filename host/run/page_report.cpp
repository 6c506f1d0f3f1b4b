// The text and JSON forms of the results.
#include "host/run/page_report.h"

#include "host/decode/scan_file.h"

#include <cstdio>

namespace {

// Builds each result line as a string and leaves the output to the caller; the strings come back
// without a final newline. The page functions start from the fields of a PageOutcome and add an
// explanation only when its analysis pointer is set. That explanation takes its details from
// DecidingTile, where null stands for a page with no deciding tile. In the JSON forms, file names,
// picture paths and error texts pass through JsonString, so quotes or control characters in them
// cannot break the line.
std::string Number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double Ratio(const KtoTileReport& tile) {
    // The check for zero keeps infinity and NaN, which JSON cannot represent, out of the output.
    // With dark 3 and bright 60 the result is 0.05.
    return tile.bright == 0 ? 0.0 : static_cast<double>(tile.dark) / static_cast<double>(tile.bright);
}

std::string JsonTile(const KtoTileReport& tile) {
    std::string json = "{\"x\":" + std::to_string(tile.x) + ",\"y\":" + std::to_string(tile.y) +
                       ",\"width\":" + std::to_string(tile.width) + ",\"height\":" + std::to_string(tile.height) +
                       ",\"mode\":" + std::to_string(tile.mode) + ",\"threshold\":";
    // A negative threshold marks a tile that has none. The four values that depend on it become
    // null, so every tile object has the same keys.
    if (tile.threshold < 0) return json + "null,\"dark\":null,\"bright\":null,\"ratio\":null}";
    return json + std::to_string(tile.threshold) + ",\"dark\":" + std::to_string(tile.dark) +
           ",\"bright\":" + std::to_string(tile.bright) + ",\"ratio\":" + Number(Ratio(tile), 6) + "}";
}

std::string JsonAnalysis(const PageAnalysis& analysis, const std::string& picture) {
    const KtoTileGrid& grid = analysis.grid;
    const KtoTileReport* deciding = analysis.DecidingTile();
    // The blank value here comes from the analysis verdict, while JsonLine takes its own from the
    // outcome. tiles_judged counts the entries in analysis.tiles, which is a separate figure from
    // columns times rows.
    return "{\"picture\":" + JsonString(picture) + ",\"margin\":" + std::to_string(grid.margin) +
           ",\"tile_width\":" + std::to_string(grid.tileWidth) + ",\"tile_height\":" + std::to_string(grid.tileHeight) +
           ",\"columns\":" + std::to_string(grid.columns) + ",\"rows\":" + std::to_string(grid.rows) +
           ",\"tiles_judged\":" + std::to_string(analysis.tiles.size()) +
           ",\"blank\":" + (analysis.verdict == 1 ? "true" : "false") +
           ",\"deciding_tile\":" + (deciding != nullptr ? JsonTile(*deciding) : "null") + "}";
}

std::string TextAnalysis(const PageAnalysis& analysis, const std::string& picture) {
    const KtoTileReport* tile = analysis.DecidingTile();
    std::string text = "  tiles drawn in " + picture + ": ";
    if (tile == nullptr) return text + "all " + std::to_string(analysis.tiles.size()) + " tiles blank";
    // The tile number printed is the count of entries in analysis.tiles, so it is the deciding
    // tile's 1-based place as long as that tile is the last entry.
    text += "tile " + std::to_string(analysis.tiles.size()) + " at " + std::to_string(tile->x) + "," +
            std::to_string(tile->y) + " (" + std::to_string(tile->width) + " x " + std::to_string(tile->height) +
            ") is not blank: mode " + std::to_string(tile->mode);
    // The 160 here and the 0.05 below are fixed wording, not values read from the tile.
    if (tile->threshold < 0) return text + ", below 160";
    return text + ", threshold " + std::to_string(tile->threshold) + ", dark/bright " + Number(Ratio(*tile), 4) +
           " (over 0.05)";
}

}  // namespace


// The result includes its surrounding quotes, so callers must not add their own.
std::string JsonString(const std::string& text) {
    std::string json = "\"";
    // The loop variable is unsigned because a signed char would make bytes from 0x80 up negative;
    // they would then pass the test below 0x20 and UTF-8 text would be escaped as control
    // characters.
    for (unsigned char c : text) {
        switch (c) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\n': json += "\\n"; break;
            case '\r': json += "\\r"; break;
            case '\t': json += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    json += escaped;
                } else {
                    json += static_cast<char>(c);
                }
        }
    }
    return json + "\"";
}

std::string TextLine(const PageOutcome& outcome) {
    std::string line = outcome.file + ": page " + std::to_string(outcome.page) + ": " +
                       (outcome.blank ? "blank" : "content");
    if (outcome.analysis != nullptr) line += "\n" + TextAnalysis(*outcome.analysis, outcome.picture);
    return line;
}

std::string JsonLine(const PageOutcome& outcome) {
    std::string line = "{\"file\":" + JsonString(outcome.file) + ",\"page\":" + std::to_string(outcome.page) +
                       ",\"pages\":" + std::to_string(outcome.pages) +
                       ",\"blank\":" + (outcome.blank ? "true" : "false") +
                       ",\"width\":" + std::to_string(outcome.width) + ",\"height\":" + std::to_string(outcome.height) +
                       ",\"resolution\":" + std::to_string(outcome.resolution) +
                       ",\"format\":" + JsonString(RecordFormatName(outcome.format)) +
                       ",\"decode_ms\":" + Number(outcome.decodeMs, 3) + ",\"judge_ms\":" + Number(outcome.judgeMs, 3);
    // The explain key is left out, not set to null, when there is no analysis.
    if (outcome.analysis != nullptr) line += ",\"explain\":" + JsonAnalysis(*outcome.analysis, outcome.picture);
    return line + "}";
}

std::string JsonErrorLine(const std::string& file, std::uint32_t page, const std::string& error) {
    return "{\"file\":" + JsonString(file) + ",\"page\":" + (page == 0 ? std::string("null") : std::to_string(page)) +
           ",\"error\":" + JsonString(error) + "}";
}

std::string TextErrorLine(const std::string& file, std::uint32_t page, const std::string& error) {
    return file + (page == 0 ? std::string() : ": page " + std::to_string(page)) + ": " + error;
}
