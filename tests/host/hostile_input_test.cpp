// blankpage on hostile input, end to end through the built program: pages
// cut short or damaged, of every kind, are errors (never blank, never
// removed) with a message in the user's words, exit 1, while harmless
// oddities are judged; files that claim huge pages over a few bytes end
// with an error in bounded memory (the child's peak resident size, from
// wait4); pages over --max-memory are errors while the others go on, and a
// budget smaller than two pages still lets every page through; an input cut
// short while it is read gives page errors, not a signal.
#include "fixtures/hostile_files.h"
#include "fixtures/variant_catalog.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <cstring>
#include <functional>

namespace {

// Flips bytes [from, to) of bytes in a fixed pattern.
std::string Scramble(std::string bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ (0x5A + 13 * i));
    return bytes;
}

// The bytes of the variant's file of pages.
std::string Written(const TempFolder& folder, const std::string& name, const Variant& variant,
                    const std::vector<SampleImage>& pages) {
    return ReadWholeFile(VariantFile(folder, name, variant, pages));
}

// A G4 page of FaxScan rows, its strip as stored.
std::string G4Strip(const TempFolder& folder, std::uint32_t width, std::uint32_t height, std::uint32_t whiteRows) {
    std::string error;
    EXPECT_TRUE(WriteTiff(folder.Path("g4-source.tif"), {G4Page(FaxScan(width, height, whiteRows))}, &error)) << error;
    return StoredStrip(folder.Path("g4-source.tif"));
}

// A CCITT G3 page (2-D coding) of rows written width pixels wide whose
// header says declared.
std::string G3WrongWidth(const TempFolder& folder, const std::string& name, std::uint32_t width,
                         std::uint32_t declared) {
    const Variant& variant = FindVariant("tiff-bw-g3-miniswhite");
    Written(folder, "g3-source.tif", variant, {FaxScan(width, 7, 2)});
    RawTiffPage page{
        declared, 7, 0, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, StoredStrip(folder.Path("g3-source.tif"))};
    WriteRawTiff(folder.Path(name), page);
    TIFF* tif = TIFFOpen(folder.Path(name).c_str(), "r+");
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    TIFFRewriteDirectory(tif);
    TIFFClose(tif);
    return ReadWholeFile(folder.Path(name));
}

// The offset of strip or tile chunk of the first page of the TIFF at path.
std::uint64_t ChunkOffset(const std::string& path, std::uint32_t chunk) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return 0;
    const std::uint64_t offset = TIFFGetStrileOffset(tif, chunk);
    TIFFClose(tif);
    return offset;
}

// The offset of the directory of page index (0-based).
std::uint64_t DirectoryOffset(const std::string& path, tdir_t index) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return 0;
    const std::uint64_t offset = TIFFSetDirectory(tif, index) == 1 ? TIFFCurrentDirOffset(tif) : 0;
    TIFFClose(tif);
    return offset;
}

TiffEntry Entry(std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    return TiffEntry{tag, type, 1, value, {}};
}

std::string Shorts(std::uint16_t value, std::uint32_t count) {
    std::string bytes;
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>(value >> 8);
    }
    return bytes;
}

// A page of 16384 x 16384 pixels over a 16-byte Deflate strip (or tile):
// samples 16-bit samples per pixel, an amplifier of four gigabytes.
std::string HugeTiff(std::uint16_t samples, bool tiled) {
    std::vector<TiffEntry> entries = {Entry(256, 4, 16384),
                                      Entry(257, 4, 16384),
                                      TiffEntry{258, 3, samples, 0, Shorts(16, samples)},
                                      Entry(259, 3, 8),
                                      Entry(262, 3, samples >= 3 ? 2 : 1),
                                      Entry(277, 3, samples),
                                      Entry(284, 3, 1)};
    if (samples > 3) entries.push_back(TiffEntry{338, 3, samples - 3u, 0, Shorts(0, samples - 3u)});
    if (tiled) {
        entries.push_back(Entry(322, 4, 16384));
        entries.push_back(Entry(323, 4, 16384));
        entries.push_back(Entry(324, 4, 0));
        entries.push_back(Entry(325, 4, 16));
    } else {
        entries.push_back(Entry(273, 4, 0));
        entries.push_back(Entry(278, 4, 16384));
        entries.push_back(Entry(279, 4, 16));
    }
    return ClassicTiff(entries, std::string(16, '\x01'));
}

// A PNG header of 16384 x 16384 8-bit RGBA pixels and a few bytes of data.
std::string HugePng(const TempFolder& folder, bool interlaced) {
    const Variant& variant = FindVariant("png-rgba8");
    std::vector<PngChunk> chunks =
        SplitPng(Written(folder, "source.png", variant, {PaperPage(variant, 4, 4, 100, false)}));
    std::string& ihdr = chunks.at(0).data;
    ihdr.replace(0, 8, std::string("\x00\x00\x40\x00\x00\x00\x40\x00", 8));
    ihdr[12] = interlaced ? 1 : 0;
    return JoinPng(chunks);
}

// A small gray page with content, for JPEGs of many scans: 576 (8 bits
// refined one at a time for each of the 64 coefficients) or 320.
SampleImage GrayPaper() { return PaperPage(FindVariant("jpeg-gray"), 32, 32, 100, true); }

struct HostileCase {
    std::string name;                                    // the file's name
    std::function<std::string(const TempFolder&)> make;  // its bytes
    std::vector<std::string> message;                    // parts of the page's error line
    std::uint32_t page = 1;                              // the page that fails
    bool judged = false;                                 // harmless: every page is judged, exit 0
    long peakMegabytes = 0;                              // when set, the child's peak stays below
};

std::vector<HostileCase> HostileCases() {
    const std::string damaged = "the page's image data is damaged from row ";
    return {
        // CCITT G4, a scan cut short after its white top margin: the
        // decoder fills the missing rows with white and only warns.
        {"g4-cut.tif",
         [](const TempFolder& f) {
             RawTiffPage page{1728, 2000, 0, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, {}};
             page.strip = G4Strip(f, 1728, 2000, 300).substr(0, 16);
             return WriteRawTiff(f.Path("g4-cut.tif"), page);
         },
         {damaged, " of 2000 on (missing or invented pixels): Fax4Decode: Premature EOF"}},
        // A 2000-row page holding 10 rows: the strip ends with its end code.
        {"g4-few-rows.tif",
         [](const TempFolder& f) {
             RawTiffPage page{1728, 2000, 0, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, {}};
             page.strip = G4Strip(f, 1728, 10, 0);
             return WriteRawTiff(f.Path("g4-few-rows.tif"), page);
         },
         {damaged + "11 of 2000 on (missing or invented pixels): Fax4Decode: "}},
        // CCITT G3 (2-D) rows of 64 pixels on a page 128 wide, and of 128 on
        // a page 64 wide: every row too short, or too long.
        {"g3-short-rows.tif",
         [](const TempFolder& f) { return G3WrongWidth(f, "g3-short-rows.tif", 64, 128); },
         {damaged + "1 of 7 on (missing or invented pixels): Fax3Decode2D: Premature EOL"}},
        {"g3-long-rows.tif",
         [](const TempFolder& f) { return G3WrongWidth(f, "g3-long-rows.tif", 128, 64); },
         {damaged + "1 of 7 on (missing or invented pixels): Fax3Decode2D: Line length mismatch"}},
        // PackBits: a literal run of 40 bytes for a page of 32.
        {"packbits-overrun.tif",
         [](const TempFolder& f) {
             RawTiffPage page{8, 4, 0, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, {}};
             page.strip = std::string(1, '\x27') + std::string(40, '\x80');
             return WriteRawTiff(f.Path("packbits-overrun.tif"), page);
         },
         {damaged + "1 of 4 on (missing or invented pixels): PackBitsDecode: Discarding 8 bytes"}},
        // JPEG inside TIFF with garbage in its first strip's coded data.
        {"jpeg-in-tiff-garbage.tif",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("tiff-rgb8-jpeg");
             const std::string bytes = Written(f, "jpeg-source.tif", variant, {RandomPage(variant, 64, 64, 7)});
             const std::uint64_t strip = ChunkOffset(f.Path("jpeg-source.tif"), 0);
             const std::size_t scan = bytes.find("\xFF\xDA", static_cast<std::size_t>(strip));
             return Scramble(bytes, scan + 20, scan + 60);
         },
         {"the page's image data is damaged ", "JPEGLib: Corrupt JPEG data"}},
        // LZW with half its coded data.
        {"lzw-cut.tif",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("tiff-rgb8-lzw");
             Written(f, "lzw-source.tif", variant, {RandomPage(variant, 40, 7, 3)});
             RawTiffPage page{40, 7, 0, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, {}};
             const std::string strip = StoredStrip(f.Path("lzw-source.tif"));
             page.strip = strip.substr(0, strip.size() / 2);
             return WriteRawTiff(f.Path("lzw-cut.tif"), page);
         },
         {"the page's image data is damaged near row 1 of 7: LZWDecode"}},
        // A strip and a tile that run past the end of the file (the
        // directory comes first, as some scanners write it).
        {"strip-past-end.tif",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("tiff-gray8-packbits");
             Written(f, "strip-source.tif", variant, {RandomPage(variant, 64, 7, 5)});
             const std::string strip = StoredStrip(f.Path("strip-source.tif"));
             return ClassicTiff({Entry(256, 4, 64), Entry(257, 4, 7), Entry(258, 3, 8), Entry(259, 3, 32773),
                                 Entry(262, 3, 1), Entry(273, 4, 0), Entry(277, 3, 1), Entry(278, 4, 7),
                                 Entry(279, 4, static_cast<std::uint32_t>(strip.size()))},
                                strip.substr(0, strip.size() / 2));
         },
         {"the file ends inside the page's image data (truncated?): TIFFFillStrip: Read error"}},
        {"tile-past-end.tif",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("tiff-rgb8-tiled-deflate");
             Written(f, "tile-source.tif", variant, {RandomPage(variant, 16, 16, 5)});
             const std::string tile = StoredStrip(f.Path("tile-source.tif"));
             return ClassicTiff({Entry(256, 4, 16), Entry(257, 4, 16), TiffEntry{258, 3, 3, 0, Shorts(8, 3)},
                                 Entry(259, 3, 8), Entry(262, 3, 2), Entry(277, 3, 3), Entry(284, 3, 1),
                                 Entry(322, 4, 16), Entry(323, 4, 16), Entry(324, 4, 0),
                                 Entry(325, 4, static_cast<std::uint32_t>(tile.size()))},
                                tile.substr(0, tile.size() / 2));
         },
         {"the file ends inside the page's image data (truncated?): TIFFFillTile: Read error"}},
        // Three pages, cut where the third page's directory begins.
        {"pages-cut.tif",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("tiff-gray8-packbits");
             const std::string bytes =
                 Written(f, "pages-source.tif", variant,
                         {PaperPage(variant, 64, 64, 100, true), PaperPage(variant, 64, 64, 100, false),
                          PaperPage(variant, 64, 64, 100, true)});
             return bytes.substr(0, static_cast<std::size_t>(DirectoryOffset(f.Path("pages-source.tif"), 2)));
         },
         {"cannot read the page: the file ends before this page begins (truncated, or changed while it was read?); "
          "2 pages before it were found, the rest of the file is missing: its directory would begin at byte "},
         3},
        // Two pages, cut inside the first page's link to the second (which
        // libtiff alone takes for the end of the file).
        {"link-cut.tif",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("tiff-gray8-packbits");
             const std::string bytes =
                 Written(f, "link-source.tif", variant,
                         {PaperPage(variant, 64, 7, 0, true), PaperPage(variant, 64, 7, 0, false)});
             // (One strip and no resolution: every value of the directory lies in its entries.)
             const auto directory = static_cast<std::size_t>(DirectoryOffset(f.Path("link-source.tif"), 0));
             const std::size_t entries = static_cast<unsigned char>(bytes[directory]) |
                                         static_cast<std::size_t>(static_cast<unsigned char>(bytes[directory + 1]))
                                             << 8;
             return bytes.substr(0, directory + 2 + 12 * entries + 2);
         },
         {"cannot read the page: the file ends inside the directory of page 1, where the link to the next page belongs "
          "(truncated?); 1 page was found, the rest of the file, if any, is missing"},
         2},
        // A private tag libtiff does not know: harmless.
        {"unknown-tag.tif",
         [](const TempFolder&) {
             return ClassicTiff({Entry(256, 4, 8), Entry(257, 4, 8), Entry(258, 3, 8), Entry(259, 3, 1),
                                 Entry(262, 3, 1), Entry(273, 4, 0), Entry(277, 3, 1), Entry(278, 4, 8),
                                 Entry(279, 4, 64), Entry(65000, 4, 7)},
                                std::string(64, '\xF0'));
         },
         {},
         1,
         true},
        // PNG: cut in its image data; a damaged IDAT; a header that holds
        // fewer rows than the data; a damaged ancillary chunk.
        {"png-cut.png",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("png-gray8");
             const std::string bytes = Written(f, "cut-source.png", variant, {RandomPage(variant, 200, 100, 9)});
             return bytes.substr(0, bytes.size() * 6 / 10);
         },
         {"the file ends inside the image data, at row ", " of 100 (truncated?): Read Error"}},
        {"png-idat-crc.png",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("png-gray8");
             std::string bytes = Written(f, "crc-source.png", variant, {RandomPage(variant, 50, 50, 9)});
             const std::size_t iend = bytes.rfind("IEND");
             bytes[iend - 5] = static_cast<char>(bytes[iend - 5] ^ 0x10);  // the last byte of IDAT's CRC
             return bytes;
         },
         {"the image data is damaged at row 50 of 50: IDAT: CRC error"}},
        {"png-too-much-data.png",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("png-gray8");
             std::vector<PngChunk> chunks =
                 SplitPng(Written(f, "rows-source.png", variant, {RandomPage(variant, 30, 40, 9)}));
             chunks.at(0).data[7] = 20;  // 40 rows of data under a header of 20
             return JoinPng(chunks);
         },
         {"the image data is damaged at row 20 of 20: IDAT: Too much image data"}},
        {"png-text-crc.png",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("png-gray8");
             std::vector<PngChunk> chunks =
                 SplitPng(Written(f, "text-source.png", variant, {PaperPage(variant, 30, 40, 100, true)}));
             chunks.insert(chunks.begin() + 1, PngChunk{"tEXt", std::string("Comment\0scanned", 15)});
             std::string bytes = JoinPng(chunks);
             const std::size_t text = bytes.find("tEXt");
             bytes[text + 4 + 15] = static_cast<char>(bytes[text + 4 + 15] ^ 1);  // its CRC
             return bytes;
         },
         {"the file's header is damaged: tEXt: CRC error"}},
        {"png-extra-idat.png",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("png-gray8");
             std::vector<PngChunk> chunks =
                 SplitPng(Written(f, "idat-source.png", variant, {PaperPage(variant, 30, 40, 100, true)}));
             // Image data after another chunk that follows the image data.
             chunks.insert(chunks.end() - 1, PngChunk{"tEXt", std::string("Comment\0scanned", 15)});
             chunks.insert(chunks.end() - 1, PngChunk{"IDAT", "more image data"});
             return JoinPng(chunks);
         },
         {"the image data is damaged: ", "Too many IDATs found"}},
        {"png-palette-index.png",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("png-palette2");
             SampleImage image = RandomPage(variant, 30, 40, 4);
             for (std::uint16_t& index : image.samples) index = 3;
             std::vector<PngChunk> chunks = SplitPng(Written(f, "palette-source.png", variant, {image}));
             for (PngChunk& chunk : chunks)
                 if (chunk.type == "PLTE") chunk.data.resize(6);  // two entries; the pixels use the fourth
             return JoinPng(chunks);
         },
         {"the image data is damaged: IDAT: Read palette index exceeding num_palette"}},
        {"png-two-phys.png",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("png-gray8");
             std::vector<PngChunk> chunks =
                 SplitPng(Written(f, "phys-source.png", variant, {PaperPage(variant, 30, 40, 100, true)}));
             const auto phys =
                 std::find_if(chunks.begin(), chunks.end(), [](const PngChunk& c) { return c.type == "pHYs"; });
             EXPECT_NE(phys, chunks.end());
             chunks.insert(phys, *phys);
             return JoinPng(chunks);
         },
         {},
         1,
         true},
        // JPEG: a wrong restart marker (blocks are skipped to resynchronise);
        // garbage in the scan; more scans than the limit, and fewer.
        {"jpeg-resync.jpg",
         [](const TempFolder& f) {
             std::string bytes =
                 WriteJpegScans(f.Path("resync.jpg"), RandomPage(FindVariant("jpeg-gray"), 64, 64, 4), 1, 0);
             const std::size_t rst = bytes.find("\xFF\xD1");
             bytes[rst + 1] = '\xD5';
             return bytes;
         },
         {"the image data is damaged from row ",
          "(missing or invented pixels): Corrupt JPEG data: found marker 0xd5 instead of RST1"}},
        {"jpeg-garbage.jpg",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("jpeg-rgb");
             const std::string bytes = Written(f, "garbage-source.jpg", variant, {RandomPage(variant, 64, 64, 4)});
             const std::size_t scan = bytes.find("\xFF\xDA");
             return Scramble(bytes, scan + 200, scan + 260);
         },
         {"the image data is damaged", "Corrupt JPEG data"}},
        {"jpeg-many-scans.jpg",
         [](const TempFolder& f) { return WriteJpegScans(f.Path("scans.jpg"), GrayPaper(), 0, 8); },
         {"the JPEG file has more than 500 scans"}},
        {"jpeg-320-scans.jpg",
         [](const TempFolder& f) { return WriteJpegScans(f.Path("scans.jpg"), GrayPaper(), 0, 4); },
         {},
         1,
         true},
        // Coded bytes left over after the last block: the blocks were read
        // from the wrong bits, or junk was appended; either way not trusted.
        {"jpeg-left-over.jpg",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("jpeg-gray");
             std::string bytes = Written(f, "extra-source.jpg", variant, {PaperPage(variant, 40, 40, 100, true)});
             return bytes.insert(bytes.rfind("\xFF\xD9"), std::string(64, '\x01'));
         },
         {"the image data is damaged (missing or invented pixels): Corrupt JPEG data: ",
          " extraneous bytes before marker 0xd9"}},
        // Harmless JPEG oddities: junk between header segments, a JFIF version 2.
        {"jpeg-header-junk.jpg",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("jpeg-gray");
             std::string bytes = Written(f, "junk-source.jpg", variant, {PaperPage(variant, 40, 40, 100, true)});
             return bytes.insert(bytes.find("\xFF\xDB"), "\x01\x02\x03");
         },
         {},
         1,
         true},
        {"jpeg-jfif-2.jpg",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("jpeg-gray");
             std::string bytes = Written(f, "jfif-source.jpg", variant, {PaperPage(variant, 40, 40, 100, true)});
             bytes[bytes.find(std::string("JFIF\0", 5)) + 5] = 2;
             return bytes;
         },
         {},
         1,
         true},
        // Declared sizes over a few bytes: the error comes before memory is used.
        {"huge-deflate.tif",
         [](const TempFolder&) { return HugeTiff(8, false); },
         {"the page's image data is damaged near row 1 of 16384: ZIPDecode"},
         1,
         false,
         600},
        {"huge-tile.tif",
         [](const TempFolder&) { return HugeTiff(1, true); },
         {"the page's image data is damaged near row 1 of 16384: ZIPDecode"},
         1,
         false,
         600},
        {"huge-rgba.png",
         [](const TempFolder& f) { return HugePng(f, false); },
         {"the image data is damaged at row 1 of 16384: "},
         1,
         false,
         600},
        {"huge-rgba-interlaced.png",
         [](const TempFolder& f) { return HugePng(f, true); },
         {"the image data is damaged at row 1 of 16384: "},
         1,
         false,
         600},
        {"huge-progressive.jpg",
         [](const TempFolder& f) {
             const Variant& variant = FindVariant("jpeg-rgb");
             std::string error;
             EXPECT_TRUE(WriteJpeg(f.Path("progressive.jpg"), RandomPage(variant, 64, 64, 2), 90, false, &error,
                                   JpegScans{JpegScans::Order::Progressive}))
                 << error;
             std::string bytes = ReadWholeFile(f.Path("progressive.jpg"));
             const std::size_t sof = bytes.find("\xFF\xC2");
             bytes.replace(sof + 5, 4, std::string("\x40\x00\x40\x00", 4));  // 16384 x 16384
             return bytes;
         },
         {"the image data is damaged"},
         1,
         false,
         600},
    };
}

}  // namespace

TEST(HostileInput, DamagedPagesAreErrorsAndHarmlessOdditiesAreJudged) {
    TempFolder folder;
    const Variant& gray = FindVariant("png-gray8");
    const std::string good = folder.Path("good.png");
    Written(folder, "good.png", gray, {PaperPage(gray, 120, 160, 100, true)});
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = FileOf(folder, c.name, c.make(folder));
        const Measured run = RunMeasured({"--quiet", path, good}, folder);
        EXPECT_EQ(run.signal, 0);
        EXPECT_TRUE(Contains(run.out, good + ": page 1: content")) << run.out;
        if (c.judged) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_TRUE(Contains(run.out, path + ": page 1: ")) << run.out;
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::string pageName = path + ": page " + std::to_string(c.page) + ": ";
        // Never judged: no verdict line for the page.
        EXPECT_FALSE(Contains(run.out, pageName)) << run.out;
        const std::size_t line = run.err.find("blankpage: " + pageName);
        EXPECT_NE(line, std::string::npos) << run.err;
        if (line == std::string::npos) continue;
        const std::string text = run.err.substr(line, run.err.find('\n', line) - line);
        for (const std::string& part : c.message) EXPECT_TRUE(Contains(text, part)) << text << "\nlacks: " << part;
        if (c.peakMegabytes != 0) {
            EXPECT_LT(run.peakKilobytes, c.peakMegabytes * 1024)
                << "peak resident size " << run.peakKilobytes << " KiB";
            std::printf("    %s: peak resident size %.1f MiB\n", c.name.c_str(), run.peakKilobytes / 1024.0);
        }
    }
}

TEST(HostileInput, ADamagedPageIsNeverRemovedAsBlank) {
    TempFolder folder;
    RawTiffPage page{1728, 2000, 0, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, G4Strip(folder, 1728, 10, 0)};
    const std::string damaged = folder.Path("damaged.tif");
    WriteRawTiff(damaged, page);
    const Variant& variant = FindVariant("tiff-bw-g4-miniswhite");
    const std::string scan = folder.Path("scan.tif");
    Written(folder, "scan.tif", variant,
            {PaperPage(variant, 200, 300, 100, true), PaperPage(variant, 200, 300, 100, false)});
    const Measured run = RunMeasured(
        {"--quiet", "--skip-unreadable", "--remove-blank", folder.Path("clean.tif"), damaged, scan}, folder);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, damaged + ": page 1: the page's image data is damaged")) << run.err;
    EXPECT_FALSE(Contains(run.out, damaged + ": page 1: blank")) << run.out;
    // The removal names only the blank page of the good scan; the damaged
    // page is named as in no output.
    const std::size_t removed = run.err.find("removed ");
    ASSERT_NE(removed, std::string::npos) << run.err;
    const std::string removedLine = run.err.substr(removed, run.err.find('\n', removed) - removed);
    EXPECT_EQ(removedLine, "removed 1 blank page: " + scan + " page 2");
    EXPECT_TRUE(Contains(run.err, "in no output, 1 page that could not be read: " + damaged + " page 1")) << run.err;
}

TEST(HostileInput, PagesOverTheMemoryBudgetAreErrorsAndTheOthersGoOn) {
    TempFolder folder;
    const Variant& variant = FindVariant("tiff-gray8-packbits");
    // A big page between two small ones, in one file and as files of their own.
    const std::string mixed = folder.Path("mixed.tif");
    Written(folder, "mixed.tif", variant,
            {PaperPage(variant, 100, 100, 100, true), PaperPage(variant, 2000, 2000, 100, true),
             PaperPage(variant, 100, 100, 100, false)});
    const Measured run = RunMeasured({"--quiet", "--max-memory", "1M", mixed}, folder);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.out, mixed + ": page 1: content")) << run.out;
    EXPECT_TRUE(Contains(run.out, mixed + ": page 3: blank")) << run.out;
    EXPECT_TRUE(Contains(run.err, mixed + ": page 2: the page needs 3.8 MiB of memory to be decoded, "
                                          "more than --max-memory allows (1.0 MiB)"))
        << run.err;
    // The same pages within the default budget: all judged.
    const Measured unlimited = RunMeasured({"--quiet", mixed}, folder);
    EXPECT_EQ(unlimited.exitCode, 0) << unlimited.err;
}

TEST(HostileInput, ABudgetSmallerThanTwoPagesLetsEveryPageThroughInTurn) {
    // Twelve pages of 1 MB each (and files of one page) under a budget of
    // 1.5 MB: at most one page is held at a time, and none is refused.
    TempFolder folder;
    const Variant& tiff = FindVariant("tiff-gray8-packbits");
    const Variant& png = FindVariant("png-gray8");
    std::vector<SampleImage> pages;
    for (int i = 0; i < 12; ++i) pages.push_back(PaperPage(tiff, 1000, 1000, 100, i % 2 == 0));
    const std::string many = folder.Path("many.tif");
    Written(folder, "many.tif", tiff, pages);
    std::vector<std::string> arguments = {"--quiet", "--max-memory", "1536K", many};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "single" + std::to_string(i) + ".png";
        Written(folder, name, png, {PaperPage(png, 1000, 1000, 100, i % 2 == 1)});
        arguments.push_back(folder.Path(name));
    }
    const Measured run = RunMeasured(arguments, folder, std::chrono::seconds(60));
    ASSERT_FALSE(run.timedOut) << "the run did not end: " << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (int i = 1; i <= 12; ++i)
        EXPECT_TRUE(Contains(run.out, many + ": page " + std::to_string(i) + ": " + (i % 2 == 1 ? "content" : "blank")))
            << run.out;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Contains(run.out, folder.Path("single" + std::to_string(i) + ".png") + ": page 1: ")) << run.out;
}

TEST(HostileInput, AnInputCutShortWhileItIsReadGivesPageErrorsNotASignal) {
    // The engine script cuts the file short while it judges page 1; the
    // pages decoded after that are errors. (Read through a memory map, they
    // end the host with SIGBUS.)
    TempFolder folder;
    const Variant& variant = FindVariant("tiff-gray8-miniswhite-none");
    std::vector<SampleImage> pages;
    for (int i = 0; i < 40; ++i) pages.push_back(PaperPage(variant, 300, 300, 100, true));
    const std::string scan = folder.Path("shrinking.tif");
    Written(folder, "shrinking.tif", variant, pages);
    // Cut at a memory page boundary before page 2's directory: page 1
    // stays whole, and what a map would show past the end is no page at all.
    const std::uint64_t keep = DirectoryOffset(scan, 1) / 4096 * 4096;
    ASSERT_GT(keep, DirectoryOffset(scan, 0));
    const std::string script = folder.Path("cut.lua");
    WriteWholeFile(script, "function CallBack(message) blankpage.Message(message) end\n"
                           "function JudgePage(page)\n"
                           "  if page.number == 1 then\n"
                           "    local f = io.open(page.file, 'rb')\n"
                           "    local head = f:read(" +
                               std::to_string(keep) +
                               ")\n"
                               "    f:close()\n"
                               "    f = io.open(page.file, 'wb'); f:write(head); f:close()\n"
                               "  end\n"
                               "  return IsBlankPage(page.bitmap)\n"
                               "end\n");
    const Measured run = RunMeasured({"--quiet", "--script", script, scan}, folder);
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.out, scan + ": page 1: content")) << run.out;
    // io.open(..., 'wb') empties the file before the head is written back: a
    // decode thread that opens it in that moment finds it empty, or no
    // readable header.
    EXPECT_TRUE(Contains(run.err, ": the file ends") || Contains(run.err, ": not a readable TIFF file: ") ||
                Contains(run.err, ": the file is empty"))
        << run.err;
    // Page 40 was decoded after the cut, whatever the number of workers.
    EXPECT_FALSE(Contains(run.out, scan + ": page 40: ")) << run.out;
}
