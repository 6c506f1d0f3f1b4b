// UnsupportedKindMessage: a table of signatures, each with its kind's name
// and the commands that convert it (Debian's ImageMagick, Ghostscript,
// libheif-examples, jbig2dec, libjxl-tools, djvulibre-bin, gzip).
#include "host/decode/unsupported_kinds.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace blankpage::decode {

namespace {

struct Head {
    const unsigned char* bytes;
    std::size_t length;

    bool Has(std::size_t at, const char* magic, std::size_t size) const {
        return length >= at + size && std::memcmp(bytes + at, magic, size) == 0;
    }
    std::uint32_t LittleEndian32(std::size_t at) const {
        return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
               std::uint32_t{bytes[at + 3]} << 24;
    }
    std::uint32_t BigEndian32(std::size_t at) const {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
               std::uint32_t{bytes[at + 3]};
    }
};

// BMP: "BM", then at byte 14 the size of one of the known info headers.
bool IsBmp(const Head& h) {
    if (!h.Has(0, "BM", 2) || h.length < 18) return false;
    const std::uint32_t info = h.LittleEndian32(14);
    return info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124;
}
bool IsGif(const Head& h) { return h.Has(0, "GIF87a", 6) || h.Has(0, "GIF89a", 6); }
bool IsWebp(const Head& h) { return h.Has(0, "RIFF", 4) && h.Has(8, "WEBP", 4); }
bool IsEps(const Head& h) {
    if (h.Has(0, "\xC5\xD0\xD3\xC6", 4)) return true;  // the binary header of DOS EPS files
    if (!h.Has(0, "%!PS-Adobe-", 11)) return false;
    const std::size_t end = h.length < 40 ? h.length : 40;
    for (std::size_t at = 11; at + 4 <= end && h.bytes[at] != '\n' && h.bytes[at] != '\r'; ++at)
        if (h.Has(at, "EPSF", 4)) return true;
    return false;
}
bool IsPostScript(const Head& h) { return h.Has(0, "%!PS", 4) && !IsEps(h); }

// The brands of an ISO base media file's first box (ftyp): major, then the
// compatible ones.
std::vector<std::string> Brands(const Head& h) {
    std::vector<std::string> brands;
    if (!h.Has(4, "ftyp", 4) || h.length < 12) return brands;
    std::size_t size = h.BigEndian32(0);
    if (size > h.length) size = h.length;
    brands.emplace_back(reinterpret_cast<const char*>(h.bytes + 8), 4);
    for (std::size_t at = 16; at + 4 <= size; at += 4)
        brands.emplace_back(reinterpret_cast<const char*>(h.bytes + at), 4);
    return brands;
}
bool HasBrand(const Head& h, std::initializer_list<const char*> wanted) {
    for (const std::string& brand : Brands(h))
        for (const char* name : wanted)
            if (brand == name) return true;
    return false;
}
bool IsAvif(const Head& h) { return HasBrand(h, {"avif", "avis"}); }
bool IsHeif(const Head& h) {
    return !IsAvif(h) && HasBrand(h, {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"});
}
bool IsJbig2(const Head& h) { return h.Has(0, "\x97\x4A\x42\x32\x0D\x0A\x1A\x0A", 8); }
bool IsJpegXl(const Head& h) { return h.Has(0, "\xFF\x0A", 2) || h.Has(0, "\x00\x00\x00\x0CJXL \x0D\x0A\x87\x0A", 12); }
bool IsDjvu(const Head& h) { return h.Has(0, "AT&TFORM", 8) && (h.Has(12, "DJVU", 4) || h.Has(12, "DJVM", 4)); }
bool IsPhotoshop(const Head& h) { return h.Has(0, "8BPS", 4); }
bool IsGzip(const Head& h) { return h.Has(0, "\x1F\x8B", 2); }

// A kind: its words in the message, the command for a named file ({in}
// the file, {out} its name with the ending given), and for standard input
// (empty when the converter reads no pipe).
struct Kind {
    bool (*matches)(const Head&);
    const char* what;
    const char* command;  // with {in} and {out}
    const char* ending;   // of {out}
    const char* pipe;     // what to pipe standard input through; "" for none
    const char* example;  // a file of the kind, for the command shown for standard input without a pipe
};

const Kind kKinds[] = {
    {IsBmp, "a BMP image", "convert {in} {out}", ".png", "convert bmp:- png:-", "scan.bmp"},
    {IsGif, "a GIF image", "convert {in} {out}", ".png", "convert gif:- png:-", "scan.gif"},
    {IsWebp, "a WebP image", "dwebp {in} -o {out}", ".png", "convert webp:- png:-", "scan.webp"},
    {IsEps, "an EPS file", "ps2pdf -dEPSCrop {in} {out}", ".pdf", "ps2pdf -dEPSCrop - -", "scan.eps"},
    {IsPostScript, "a PostScript file", "ps2pdf {in} {out}", ".pdf", "ps2pdf - -", "scan.ps"},
    {IsAvif, "an AVIF image", "heif-convert {in} {out}", ".png", "", "scan.avif"},
    {IsHeif, "a HEIF image", "heif-convert {in} {out}", ".png", "", "scan.heic"},
    {IsJbig2, "a JBIG2 file", "jbig2dec -t png -o {out} {in}", ".png", "", "scan.jb2"},
    {IsJpegXl, "a JPEG XL image", "djxl {in} {out}", ".png", "", "scan.jxl"},
    {IsDjvu, "a DjVu document", "ddjvu -format=tiff {in} {out}", ".tif", "", "scan.djvu"},
    {IsPhotoshop, "a Photoshop image", "convert {in} -flatten {out}", ".png", "convert psd:- -flatten png:-",
     "scan.psd"},
};

// name without its ending (".bmp"), for the converted file's name.
std::string WithoutEnding(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot <= slash + 1)) return name;
    return name.substr(0, dot);
}

// command with {in} and {out} put in, each once.
std::string Filled(const char* command, const std::string& in, const std::string& out) {
    std::string text;
    for (const char* c = command; *c != '\0'; ++c) {
        if (std::strncmp(c, "{in}", 4) == 0) {
            text += in;
            c += 3;
        } else if (std::strncmp(c, "{out}", 5) == 0) {
            text += out;
            c += 4;
        } else {
            text += *c;
        }
    }
    return text;
}

}  // namespace

std::string ShellWord(const std::string& name) {
    static const char kPlain[] = "_-./+=:,@%";
    bool plain = !name.empty();
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr(kPlain, c) != nullptr))
            plain = false;
    if (plain) return name;
    std::string quoted = "'";
    for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string UnsupportedKindMessage(const unsigned char* head, std::size_t length, const std::string& name) {
    const Head h{head, length};
    const bool fromInput = name == "-";
    if (IsGzip(h))
        return fromInput ? "gzip-compressed data, which blankpage does not read; decompress it first, e.g. by piping "
                           "it through `gunzip -c`"
                         : "a gzip-compressed file, which blankpage does not read; decompress it first, e.g. with "
                           "`gunzip -k " +
                               ShellWord(name) + "`, and name the file inside";
    for (const Kind& kind : kKinds) {
        if (!kind.matches(h)) continue;
        const std::string lead = std::string(kind.what) + ", which blankpage does not read; ";
        const std::string in = fromInput ? std::string(kind.example) : name;
        std::string out = WithoutEnding(in) + kind.ending;
        if (out == in) out = WithoutEnding(in) + "-converted" + kind.ending;  // a GIF named scan.png
        const std::string command = Filled(kind.command, ShellWord(in), ShellWord(out));
        if (!fromInput) return lead + "convert it first, e.g. with `" + command + "`";
        if (*kind.pipe != '\0')
            return lead + "convert it first, e.g. by piping it through `" + kind.pipe + "` before `blankpage -`";
        return lead + "save it to a file and convert that first, e.g. with `" + command + "`";
    }
    return {};
}

}  // namespace blankpage::decode
