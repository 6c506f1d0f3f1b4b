// The warning classes of decoder_warnings.h: libjpeg by message code, its
// formatted texts against libjpeg's own message table, libtiff by module and
// message format, libpng by chunk, jbig2dec by severity, Poppler by its words.
#include "host/codec/decoder_warnings.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
// Last: jbig2.h defines the keyword inline away when it is not a macro; the
// definition is undone at once.
#include <jbig2.h>
#undef inline

namespace blankpage::codec {

namespace {

// Harmless wherever they appear; JWRN_EXTRANEOUS_DATA only before the image data.
constexpr int kHarmlessJpegWarnings[] = {JWRN_JFIF_MAJOR, JWRN_ADOBE_XFORM, JWRN_BOGUS_ICC};

// A libtiff warning that loses no pixels: the module that raises it (null:
// any) and its message format (null: any text of that module).
struct HarmlessTiffWarning {
    const char* module;
    const char* format;
};

constexpr HarmlessTiffWarning kHarmlessTiffWarnings[] = {
    {"LZWPreDecode", "Old-style LZW codes, convert file"},
    {"LZWDecodeCompat", "LZWDecode: Strip %u not terminated with EOI code"},
    {"JPEGPreDecode", "JPEG strip size exceeds expected dimensions, expected %ux%u, got %ux%u"},
    {"JPEGPreDecode", "The JPEG strip/tile is encoded with progressive mode, %s"},
    {"OJPEGSetupDecode", nullptr},
    {"OJPEGSubsamplingCorrect", nullptr},
    {nullptr, "Assuming 8-bit colormap"},
};

bool IsLengthModifier(char c) {
    return c == 'l' || c == 'h' || c == 'z' || c == 'j' || c == 't' || c == 'L' || c == 'q';
}

bool Match(const char* text, const char* format) {
    while (*format != '\0') {
        if (*format != '%') {
            if (*text != *format) return false;
            ++text;
            ++format;
            continue;
        }
        ++format;
        if (*format == '%') {
            if (*text != '%') return false;
            ++text;
            ++format;
            continue;
        }
        auto isFlagOrWidth = [](char c) {
            return std::strchr("-+ #0.", c) != nullptr || std::isdigit(static_cast<unsigned char>(c)) != 0;
        };
        while (*format != '\0' && isFlagOrWidth(*format)) ++format;
        while (IsLengthModifier(*format)) ++format;
        const char conversion = *format;
        if (conversion == '\0') return false;
        ++format;
        if (conversion == 's') {
            for (const char* rest = text;; ++rest) {
                if (Match(rest, format)) return true;
                if (*rest == '\0') return false;
            }
        }
        const bool hex = conversion == 'x' || conversion == 'X' || conversion == 'p';
        const bool isSigned = conversion == 'd' || conversion == 'i';
        if (isSigned && (*text == '-' || *text == '+')) ++text;
        const char* start = text;
        while (*text != '\0' && (hex ? std::isxdigit(static_cast<unsigned char>(*text)) != 0
                                     : std::isdigit(static_cast<unsigned char>(*text)) != 0))
            ++text;
        if (text == start) return false;
    }
    return *text == '\0';
}

// libjpeg's own format of a message code, from its standard message table.
const char* JpegFormat(int code) {
    static const jpeg_error_mgr table = [] {
        jpeg_error_mgr errors;
        jpeg_std_error(&errors);
        return errors;
    }();
    if (code < 0 || code > table.last_jpeg_message) return nullptr;
    return table.jpeg_message_table[code];
}

}  // namespace

bool MatchesFormat(const std::string& text, const char* format) { return Match(text.c_str(), format); }

bool JpegWarningLosesPixels(int code, bool inImageData) {
    for (int harmless : kHarmlessJpegWarnings)
        if (code == harmless) return false;
    return code != JWRN_EXTRANEOUS_DATA || inImageData;
}

bool PdfJpegWarningLosesPixels(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION: return true;
        default: return false;
    }
}

bool JpegTextLosesPixels(const std::string& text) {
    for (int harmless : kHarmlessJpegWarnings) {
        const char* format = JpegFormat(harmless);
        if (format != nullptr && MatchesFormat(text, format)) return false;
    }
    return true;
}

bool PngWarningLosesPixels(std::uint32_t chunk) {
    constexpr std::uint32_t kIdatChunk = 0x49444154;  // "IDAT", as png_get_io_chunk_type gives it
    return chunk == kIdatChunk;
}

bool Jbig2MessageLosesPixels(int severity) { return severity >= JBIG2_SEVERITY_WARNING; }

bool PopplerMessageMeansDamage(const std::string& message) {
    std::string lower = message;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("font") != std::string::npos || lower.find("icc") != std::string::npos) return false;
    static const char* const kDamage[] = {"unexpected end", "premature", "truncat", "corrupt",   "damaged",     "bad ",
                                          "illegal",        "invalid",   "ran out", "too short", "end of file", "eof"};
    for (const char* phrase : kDamage)
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

bool TiffWarningLosesPixels(const char* module, const std::string& text) {
    const std::string name = module != nullptr ? module : "";
    // libjpeg's complaints, passed on by libtiff's JPEG and old-style JPEG codecs.
    if (name == "JPEGLib" || name == "LibJpeg") return JpegTextLosesPixels(text);
    for (const HarmlessTiffWarning& harmless : kHarmlessTiffWarnings) {
        if (harmless.module != nullptr && name != harmless.module) continue;
        if (harmless.format == nullptr || MatchesFormat(text, harmless.format)) return false;
    }
    return true;
}

}  // namespace blankpage::codec
