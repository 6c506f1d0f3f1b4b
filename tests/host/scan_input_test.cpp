// The other readers of scanner output and the inputs of a run, without
// running blankpage: JPEG 2000 files and codestreams, the kinds refused
// with a command that converts them (named files and standard input), the
// natural order and the listing of folders. (PNM and PAM:
// pnm_reader_test.cpp.)
#include "fixtures/fixture_files.h"
#include "fixtures/pdf_sample_writer.h"
#include "fixtures/sample_writers.h"
#include "host/batch/input_sources.h"
#include "host/decode/sample_conversion.h"
#include "host/decode/scan_file.h"
#include "scan_input_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace blankpage::page;
using namespace blankpage::decode;

namespace {

// A JP2 file with a capture resolution box (res / resc) of dpi put into its
// header box, whose length grows by the box's.
std::string WithCaptureResolution(const std::string& jp2, std::uint32_t dpi) {
    // The search finds the four type bytes of the box. Its 32-bit big-endian length stands in the
    // four bytes before them, so a match nearer than 4 bytes to the start cannot be a box and
    // gives an empty string.
    const std::size_t header = jp2.find("jp2h");
    if (header == std::string::npos || header < 4) return {};
    // dpi as pixels per metre, dpi / 0.0254 = dpi * 50 / 127 * 10^2.
    auto u16 = [](std::uint32_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
    // The box takes 0x12 = 18 bytes: 8 of length and type, four 16-bit numbers and two exponent
    // bytes. For 200 dpi that is 10000 / 127 * 10^2, about 7874 pixels per metre, vertically and
    // horizontally. dpi * 50 must fit 16 bits, so dpi may be at most 1310. The explicit length 8
    // keeps the NUL bytes of the literal.
    const std::string resc = std::string("\0\0\0\x12resc", 8) + u16(dpi * 50) + u16(127) + u16(dpi * 50) + u16(127) +
                             std::string(1, '\x02') + std::string(1, '\x02');
    // The outer box is 0x1A = 26 bytes long: its own 8 bytes of length and type and the 18 of
    // resc.
    const std::string res = std::string("\0\0\0\x1Ares ", 8) + resc;
    std::string out = jp2;
    const std::size_t lengthAt = header - 4;
    std::uint32_t length = 0;
    // Without the cast to unsigned char, a length byte of 0x80 or more could be sign-extended and
    // spoil the bytes above it.
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(out[lengthAt + i]);
    length += static_cast<std::uint32_t>(res.size());
    for (int i = 0; i < 4; ++i) out[lengthAt + i] = static_cast<char>(length >> (24 - 8 * i));
    // length already counts the new box, so taking its size off again gives the old end of the
    // header box. The new box thus becomes the header's last child, and what follows moves back by
    // 26 bytes.
    out.insert(lengthAt + (length - res.size()), res);
    return out;
}

// The JP2 file with the enumerated colour space of its colour box set to
// space (OpenJPEG's encoder writes 0 for CMYK).
std::string WithColourSpace(std::string jp2, std::uint32_t space) {
    const std::size_t colr = jp2.find("colr");
    if (colr == std::string::npos) return {};
    // The colour space number starts 7 bytes after the match: 4 bytes of box type, then one each
    // for method, precedence and approximation. It is stored big-endian, so the shifts run 24, 16,
    // 8, 0.
    for (int i = 0; i < 4; ++i) jp2[colr + 7 + i] = static_cast<char>(space >> (24 - 8 * i));
    return jp2;
}

}  // namespace

// Each case is encoded from random samples, opened as a file and read back, and each pixel is
// compared with a value worked out here from the samples. The width of 23 is no multiple of 8, so
// 1-bit rows end inside a byte, and rows are found through the record's stride.
TEST(Jpeg2000Reader, Jp2FilesAndCodestreamsReadLosslessly) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::uint32_t channels, bits;
        // When set, the last of the channels is opacity and not a colour.
        bool alpha;
        // The format expected of the decoded page. Opacity does not show in it, and CMYK is
        // expected as RGB.
        std::int32_t format;
    };
    const Case cases[] = {
        {"gray 8-bit", 1, 8, false, kFormatGray},     {"gray 12-bit", 1, 12, false, kFormatGray},
        {"gray 16-bit", 1, 16, false, kFormatGray},   {"gray 1-bit", 1, 1, false, kFormatBlackWhite},
        {"RGB 8-bit", 3, 8, false, kFormatRgb},       {"CMYK 8-bit", 4, 8, false, kFormatRgb},
        {"gray with alpha", 2, 8, true, kFormatGray}, {"RGB with alpha", 4, 8, true, kFormatRgb},
    };
    // Counted up for each file written, so that no two of them are made from the same seed.
    std::uint32_t seed = 300;
    for (const Case& c : cases) {
        for (const bool jp2 : {true, false}) {
            // A bare codestream names no colour space: its 4 components are
            // taken for RGB and opacity, never CMYK.
            if (c.channels == 4 && !c.alpha && !jp2) continue;
            SCOPED_TRACE(std::string(c.name) + (jp2 ? " JP2" : " codestream"));
            const SampleImage image = RandomSamples(23, 11, c.channels, c.bits, seed++);
            const std::string path = folder.Path(jp2 ? "page.jp2" : "page.j2k");
            const std::string bytes = EncodeJpx(image, jp2, c.alpha);
            // Only the four-channel case without opacity is patched, to colour space 12, which is
            // CMYK. The other files keep what the encoder wrote.
            WriteWholeFile(path, c.channels == 4 && !c.alpha ? WithColourSpace(bytes, 12) : bytes);
            EXPECT_EQ(OpenScanFile(path, DecodeLimits{}).kind, ScanFileKind::Jpeg2000);
            const PageRecord record = OnlyPage(path);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->format, c.format);
            // No resolution box was put into these files, so the page has to report the default.
            EXPECT_EQ(record->resolution, kDefaultResolution);
            // With opacity last, the number of colours is also the index of the opacity sample.
            const std::uint32_t colours = c.alpha ? c.channels - 1 : c.channels;
            const std::uint32_t top = (1u << c.bits) - 1;
            for (std::uint32_t y = 0; y < image.height; ++y)
                for (std::uint32_t x = 0; x < image.width; ++x) {
                    std::uint8_t sample[4] = {};
                    // Scales a sample to 8 bits, rounding to the nearest: 2048 of 12 bits gives
                    // (2048 * 255 + 2047) / 4095 = 128. 8-bit samples stay as they are, and the
                    // largest product, 65535 * 255, still fits 32 bits.
                    for (std::uint32_t k = 0; k < c.channels; ++k)
                        sample[k] = static_cast<std::uint8_t>((image.At(x, y, k) * 255u + top / 2) / top);
                    const std::uint8_t alpha = c.alpha ? sample[colours] : 255;
                    if (c.format == kFormatBlackWhite) {
                        // Bilevel rows hold eight pixels a byte, the leftmost in the highest bit,
                        // and a set bit is white. Pixel x = 10 is bit 5 of the row's byte 1.
                        const bool white = (record->pixels[std::size_t{y} * record->stride + x / 8] >> (7 - x % 8)) & 1;
                        ASSERT_EQ(white, image.At(x, y) == 1) << x << "," << y;
                    } else if (colours == 4) {
                        // Four inks become three bytes: each of the first three samples is
                        // combined with the fourth, the black one, so a pixel advances by 3 and
                        // not by colours.
                        for (int k = 0; k < 3; ++k)
                            ASSERT_EQ(record->pixels[std::size_t{y} * record->stride + x * 3u + k],
                                      CmykToRgbByte(sample[k], sample[3]));
                    } else {
                        // The record holds no opacity, so a pixel takes colours bytes, and each is
                        // expected as the sample laid over white. Files without opacity go the
                        // same way with 255.
                        for (std::uint32_t k = 0; k < colours; ++k)
                            ASSERT_EQ(record->pixels[std::size_t{y} * record->stride + x * colours + k],
                                      OverWhite(sample[k], alpha))
                                << x << "," << y << " component " << k;
                    }
                }
        }
    }
}

// One gray page of 40 x 30 pixels serves three checks: with a resolution box added, cut short, and
// read under a pixel limit that it exceeds.
TEST(Jpeg2000Reader, ResolutionDamageAndLimits) {
    TempFolder folder;
    const std::string jp2 = EncodeJpx(RandomSamples(40, 30, 1, 8, 9), true);
    // The capture resolution of the file's header.
    WriteWholeFile(folder.Path("dpi.jp2"), WithCaptureResolution(jp2, 200));
    const PageRecord record = OnlyPage(folder.Path("dpi.jp2"));
    ASSERT_NE(record, nullptr);
    // The value has to survive the way through pixels per metre: 10000 / 127 * 100 * 0.0254 is 200
    // again.
    EXPECT_EQ(record->resolution, 200u);
    // Cut short: OpenJPEG's strict mode makes it an error, never a page.
    WriteWholeFile(folder.Path("cut.jp2"), jp2.substr(0, jp2.size() * 2 / 3));
    // Opening succeeds even though the data is cut, and the damage is reported when the page is
    // read. The file must therefore be non-null before ReadPage is called.
    OpenResult cut = OpenScanFile(folder.Path("cut.jp2"), DecodeLimits{});
    ASSERT_NE(cut.file, nullptr);
    PageResult page = cut.file->ReadPage(0);
    EXPECT_EQ(page.record, nullptr);
    // rfind with position 0 tests for a prefix, so the detail after the colon may be worded in any
    // way.
    EXPECT_EQ(page.status.message().rfind("the JPEG 2000 data is damaged: ", 0), 0u) << page.status.message();
    // Over the pixel limit before decoding.
    DecodeLimits limits;
    // The page has 40 * 30 = 1200 pixels, 200 more than this allows.
    limits.maxPixels = 1000;
    OpenResult big = OpenScanFile(folder.Path("dpi.jp2"), limits);
    ASSERT_NE(big.file, nullptr);
    EXPECT_EQ(big.file->ReadPage(0).status.message(),
              "the page of 40 x 30 pixels is over the limit of 1000 pixels (--max-pixels)");
}

TEST(Jpeg2000Reader, AFileLargerThanTheMemoryAllowsIsRefusedUnread) {
    // A JP2 file padded to 4 MiB against 1 MiB of memory, with a budget
    // and without one: refused by the file's size alone, before it is read
    // (and before OpenJPEG reads its header), nothing held afterwards.
    TempFolder folder;
    std::string jp2 = EncodeJpx(RandomSamples(40, 30, 1, 8, 9), true);
    // The zero bytes go after the image, whose own data stays whole, so size is the one thing that
    // changes. 4 << 20 is 4194304 bytes, the "4.0 MiB" of the message below.
    jp2.resize(std::size_t{4} << 20, '\0');
    WriteWholeFile(folder.Path("padded.jp2"), jp2);
    const std::string refused =
        "the page needs 4.0 MiB of memory to be decoded, more than --max-memory allows (1.0 MiB)";
    for (const bool budgeted : {true, false}) {
        SCOPED_TRACE(budgeted ? "with a budget" : "without a budget");
        // Budget and turn are declared before the opened file and so are destroyed after it.
        // limits.memory points at the turn, which has to stay alive while the file may use it.
        blankpage::page::MemoryBudget budget(1u << 20);
        BudgetTurn turn{&budget, 0};
        DecodeLimits limits;
        limits.maxMemoryBytes = 1u << 20;
        // Without this pointer maxMemoryBytes alone sets the limit, and the same message is
        // expected.
        if (budgeted) limits.memory = &turn;
        OpenResult opened = OpenScanFile(folder.Path("padded.jp2"), limits);
        ASSERT_NE(opened.file, nullptr) << opened.status.message();
        PageResult page = opened.file->ReadPage(0);
        EXPECT_EQ(page.record, nullptr);
        // The refusal counts as a failure of the input, and it comes from ReadPage, since opening
        // the file succeeded.
        EXPECT_EQ(page.status.kind(), blankpage::page::Failure::Input);
        EXPECT_EQ(page.status.message(), refused);
        // Tells something in the budgeted round, where a refusal must leave no bytes reserved. In
        // the other round the budget was not handed to the reader.
        EXPECT_EQ(budget.HeldBytes(), 0u);
    }
}

// Writes the first bytes of each kind to a file and opens it twice, once under its path and once
// under the name "-", because the advice differs: a file gets a command with both paths, standard
// input a pipe or the advice to save it first.
TEST(UnsupportedKinds, AreNamedWithACommandThatConvertsThem) {
    TempFolder folder;
    struct Case {
        // The file's name in the folder, whose ending is replaced in the suggested command.
        const char* name;
        std::string bytes;
        std::string message;    // for the file scan.<ending> in folder ("{}" is the folder's path)
        std::string fromInput;  // for standard input ("-")
    };
    // The explicit length keeps the NUL bytes. 0x36 = 54 is the 14 bytes of the file header and
    // the 40 (0x28) of the information header, whose size the last entry of the table lacks.
    const std::string bmp = std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18);
    // The literal is split before "ftyp" because f is a hexadecimal digit and would otherwise be
    // read as part of the escape. The first four bytes are the box's length, 0x18 = 24, the whole
    // string here.
    const std::string heic = std::string("\0\0\0\x18"
                                         "ftypheic\0\0\0\0mif1heic",
                                         24);
    const std::string avif = std::string("\0\0\0\x1C"
                                         "ftypavif\0\0\0\0avifmif1miaf",
                                         28);
    // A plain literal ends at its first NUL byte when it becomes a std::string, so entries that
    // need bytes after one, such as WebP and DjVu, state their length.
    const Case cases[] = {
        {"scan.bmp", bmp,
         "a BMP image, which blankpage does not read; convert it first, e.g. with `convert {}/scan.bmp {}/scan.png`",
         "a BMP image, which blankpage does not read; convert it first, e.g. by piping it through `convert bmp:- "
         "png:-` before `blankpage -`"},
        {"scan.gif", "GIF89a\x01\x00",
         "a GIF image, which blankpage does not read; convert it first, e.g. with `convert {}/scan.gif {}/scan.png`",
         "a GIF image, which blankpage does not read; convert it first, e.g. by piping it through `convert gif:- "
         "png:-` before `blankpage -`"},
        {"scan.webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16),
         "a WebP image, which blankpage does not read; convert it first, e.g. with `dwebp {}/scan.webp -o {}/scan.png`",
         "a WebP image, which blankpage does not read; convert it first, e.g. by piping it through `convert webp:- "
         "png:-` before `blankpage -`"},
        {"scan.ps", "%!PS-Adobe-3.0\n%%Pages: 1\n",
         "a PostScript file, which blankpage does not read; convert it first, e.g. with `ps2pdf {}/scan.ps "
         "{}/scan.pdf`",
         "a PostScript file, which blankpage does not read; convert it first, e.g. by piping it through `ps2pdf - -` "
         "before `blankpage -`"},
        {"scan.eps", "%!PS-Adobe-3.0 EPSF-3.0\n",
         "an EPS file, which blankpage does not read; convert it first, e.g. with `ps2pdf -dEPSCrop {}/scan.eps "
         "{}/scan.pdf`",
         "an EPS file, which blankpage does not read; convert it first, e.g. by piping it through `ps2pdf -dEPSCrop - "
         "-` before `blankpage -`"},
        {"scan.heic", heic,
         "a HEIF image, which blankpage does not read; convert it first, e.g. with `heif-convert {}/scan.heic "
         "{}/scan.png`",
         "a HEIF image, which blankpage does not read; save it to a file and convert that first, e.g. with "
         "`heif-convert scan.heic scan.png`"},
        {"scan.avif", avif,
         "an AVIF image, which blankpage does not read; convert it first, e.g. with `heif-convert {}/scan.avif "
         "{}/scan.png`",
         "an AVIF image, which blankpage does not read; save it to a file and convert that first, e.g. with "
         "`heif-convert scan.avif scan.png`"},
        {"scan.jb2", std::string("\x97JB2\r\n\x1a\n\x01", 9),
         "a JBIG2 file, which blankpage does not read; convert it first, e.g. with `jbig2dec -t png -o {}/scan.png "
         "{}/scan.jb2`",
         "a JBIG2 file, which blankpage does not read; save it to a file and convert that first, e.g. with `jbig2dec "
         "-t png -o scan.png scan.jb2`"},
        {"scan.jxl", std::string("\xFF\x0A\xFA", 3),
         "a JPEG XL image, which blankpage does not read; convert it first, e.g. with `djxl {}/scan.jxl {}/scan.png`",
         "a JPEG XL image, which blankpage does not read; save it to a file and convert that first, e.g. with `djxl "
         "scan.jxl scan.png`"},
        {"scan.djvu",
         std::string("AT&TFORM\0\0\0\x10"
                     "DJVUINFO",
                     20),
         "a DjVu document, which blankpage does not read; convert it first, e.g. with `ddjvu -format=tiff {}/scan.djvu "
         "{}/scan.tif`",
         "a DjVu document, which blankpage does not read; save it to a file and convert that first, e.g. with `ddjvu "
         "-format=tiff scan.djvu scan.tif`"},
        {"scan.psd", "8BPS\0\x01",
         "a Photoshop image, which blankpage does not read; convert it first, e.g. with `convert {}/scan.psd -flatten "
         "{}/scan.png`",
         "a Photoshop image, which blankpage does not read; convert it first, e.g. by piping it through `convert psd:- "
         "-flatten png:-` before `blankpage -`"},
        {"scan.tif.gz", "\x1F\x8B\x08\0",
         "a gzip-compressed file, which blankpage does not read; decompress it first, e.g. with `gunzip -k "
         "{}/scan.tif.gz`, and name the file inside",
         "gzip-compressed data, which blankpage does not read; decompress it first, e.g. by piping it through `gunzip "
         "-c`"},
        // Bytes that tell no kind surely: "BM" without a BMP's header size.
        {"scan.bmp", "BM and then some text", "not a TIFF, PNG, JPEG, PNM, JPEG 2000 or PDF file",
         "not a TIFF, PNG, JPEG, PNM, JPEG 2000 or PDF file"},
    };
    // Puts the folder's path in place of each "{}". The search resumes where the path was
    // inserted, so the loop ends as long as the path holds no "{}" itself.
    const auto inFolder = [&](std::string text) {
        for (std::size_t at = 0; (at = text.find("{}", at)) != std::string::npos;) text.replace(at, 2, folder.Path(""));
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Path(c.name);
        WriteWholeFile(path, c.bytes);
        OpenResult named = OpenScanFile(path, DecodeLimits{});
        EXPECT_EQ(named.file, nullptr);
        // Recognising a kind well enough to name it does not make it a readable one: the kind
        // stays Unknown and the status message alone carries the name.
        EXPECT_EQ(named.kind, ScanFileKind::Unknown);
        std::string expected = inFolder(c.message);
        // The folder's path may end in a slash and the message goes on with one, so doubled
        // slashes are reduced to one. at stays in place after an erase, which shortens longer runs
        // too.
        for (std::size_t at = 0; (at = expected.find("//", at)) != std::string::npos;) expected.erase(at, 1);
        EXPECT_EQ(named.status.message(), expected);
        // The bytes still come from the path. The last argument is the name to show, and "-"
        // selects the wording for standard input.
        EXPECT_EQ(OpenScanFile(path, DecodeLimits{}, nullptr, "-").status.message(), c.fromInput);
    }
    // A name the shell would split is quoted in the command.
    WriteWholeFile(folder.Path("my scan's.bmp"), bmp);
    // A single quote cannot stand inside single quotes, so the shell form closes them, adds \' and
    // opens them again. The name of the output file, made from the same name, needs it too.
    EXPECT_EQ(OpenScanFile(folder.Path("my scan's.bmp"), DecodeLimits{}, nullptr, "my scan's.bmp").status.message(),
              "a BMP image, which blankpage does not read; convert it first, e.g. with `convert 'my scan'\\''s.bmp' "
              "'my scan'\\''s.png'`");
}

TEST(InputFolders, NaturalOrderComparesDigitsAsNumbers) {
    // Runs of digits decide by value: a9 comes before a010 since 9 < 10, a99b before a100, and
    // page10b before page011. Equal values fall back to the bytes, which puts a010 before a10.
    const std::vector<std::string> sorted = {"a",       "a1",      "a2",      "a9",       "a010",  "a10",
                                             "a11",     "a99b",    "a100",    "b",        "page2", "page10",
                                             "page10a", "page10b", "page011", "page1000", "Z"};
    std::vector<std::string> shuffled = sorted;
    // A fixed seed makes the rounds repeat from run to run. Each round shuffles the order the last
    // one left.
    std::mt19937 random(4);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::vector<std::string> got = shuffled;
        std::sort(got.begin(), got.end(), blankpage::batch::NaturalLess);
        // Upper-case letters come before lower-case ones: byte order.
        std::vector<std::string> wanted = sorted;
        // Z stands last in the list above, so it is taken off the end and put in front before
        // comparing.
        wanted.erase(wanted.end() - 1);
        wanted.insert(wanted.begin(), "Z");
        ASSERT_EQ(got, wanted);
    }
    // std::sort needs a strict order: an entry is not less than itself, and of two different names
    // with equal numbers exactly one comes first, as the next two checks show.
    EXPECT_FALSE(blankpage::batch::NaturalLess("p2", "p2"));
    EXPECT_TRUE(blankpage::batch::NaturalLess("p02", "p2"));  // equal as numbers: byte order
    EXPECT_FALSE(blankpage::batch::NaturalLess("p2", "p02"));
}

// Builds one tree and expands it without and with recursion, then a second tree that holds no
// files. ExpandFolders rewrites the list of inputs in place, and puts its notes and refused
// folders into the InputSources.
TEST(InputFolders, ScanFilesInNaturalOrderHiddenAndOtherKindsLeftOut) {
    namespace fs = std::filesystem;
    TempFolder folder;
    // The same readable page goes under each .pnm name, so a file missing from the listing was
    // left out for its name or place and not for its content.
    const std::string page = EncodePnm(RandomSamples(4, 4, 1, 8, 1), PnmLayout{'5', 255, "", false});
    const std::string root = folder.Path("scans");
    for (const char* name : {"page10.pnm", "page2.pnm", "page1.pnm", ".hidden.pnm", "sub/b.pnm", "sub/a10.pnm",
                             "sub/a9.pnm", "sub/deeper/c.pnm", ".dot/d.pnm", "later/e.pnm"}) {
        fs::create_directories(fs::path(root + "/" + name).parent_path());
        WriteWholeFile(root + "/" + name, page);
    }
    WriteWholeFile(root + "/notes.txt", "no scan");
    // This second unreadable file lies in a subfolder, so the note counts 1 file without recursion
    // and 2 with it.
    WriteWholeFile(root + "/sub/readme", "no scan either");
    // If the link were followed, the files of sub would be listed a second time under link-to-sub.
    fs::create_directory_symlink(root + "/sub", root + "/link-to-sub");
    fs::create_directories(folder.Path("empty/inner/innermost"));
    const std::string emptyFolder = folder.Path("empty");
    using blankpage::batch::ExpandFolders;
    using blankpage::batch::InputSources;
    {
        InputSources sources;
        // Inputs that are no folders, here a file that was not created and "-", keep their places
        // around the files that replace the folder.
        std::vector<std::string> inputs = {"first.tif", root, "-"};
        ExpandFolders(&inputs, false, &sources);
        EXPECT_EQ(inputs, (std::vector<std::string>{"first.tif", root + "/page1.pnm", root + "/page2.pnm",
                                                    root + "/page10.pnm", "-"}));
        EXPECT_TRUE(sources.refused.empty());
        // The hidden files are not counted as skipped: the note speaks of notes.txt alone.
        EXPECT_EQ(sources.notes,
                  (std::vector<std::string>{
                      "1 file in the folders given was skipped, being of no kind blankpage reads (e.g. " + root +
                      "/notes.txt)"}));
    }
    {
        // A folder's own files, then each subfolder's; no link followed.
        InputSources sources;
        // The slash at the end must not show in the results, which have a single one between
        // folder and name.
        std::vector<std::string> inputs = {root + "/"};
        ExpandFolders(&inputs, true, &sources);
        // The subfolders follow in order, later before sub, and sub lists its own files before
        // those of deeper. The file in .dot is absent because hidden folders are not entered.
        EXPECT_EQ(inputs, (std::vector<std::string>{root + "/page1.pnm", root + "/page2.pnm", root + "/page10.pnm",
                                                    root + "/later/e.pnm", root + "/sub/a9.pnm", root + "/sub/a10.pnm",
                                                    root + "/sub/b.pnm", root + "/sub/deeper/c.pnm"}));
        EXPECT_EQ(sources.notes.size(), 1u);
        EXPECT_TRUE(sources.notes[0].rfind("2 files in the folders given were skipped", 0) == 0) << sources.notes[0];
    }
    {
        // A folder of only folders: an input of its own, its error saying so.
        for (const bool recursive : {false, true}) {
            InputSources sources;
            std::vector<std::string> inputs = {emptyFolder};
            ExpandFolders(&inputs, recursive, &sources);
            // The folder stays in the list, so that its error is reported at its place among the
            // inputs.
            EXPECT_EQ(inputs, (std::vector<std::string>{emptyFolder}));
            // Stops the test when the folder is not there, since at() on the next line would
            // throw.
            ASSERT_EQ(sources.refused.count(emptyFolder), 1u);
            // The hint to use --recursive makes sense only when it was not given, so the recursive
            // run has a message of its own.
            EXPECT_EQ(sources.refused.at(emptyFolder).message(),
                      recursive ? "the folder holds no scan file, nor do its subfolders"
                                : "the folder holds no scan file, only folders: --recursive (-r) reads the files in "
                                  "its folders");
        }
    }
}
