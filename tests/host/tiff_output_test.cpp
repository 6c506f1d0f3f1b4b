// TIFF outputs through the built blankpage: a TIFF page of each compression
// the output keeps is copied byte for byte (its strips or tiles equal to the
// input's) with the tags that describe them and its resolution, ICC
// profile, page name and orientation, alike with worker processes; any
// other page is encoded again, turned as it is shown, as a PDF output's
// image of every page is; the copied data counts in --max-memory. And the page as it is shown: a PDF page's /Rotate and
// its image's placement turn the TIFF output, the --explain picture and the
// --report thumbnail as pdftoppm shows the page, a rendered page is not
// turned twice, and the JSON record gives the turn.
#include "fixtures/pdf_sample_writer.h"
#include "host/decode/scan_file.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

using namespace blankpage::page;
using namespace blankpage::decode;

namespace {

using Json = nlohmann::json;

std::vector<Json> Records(const std::string& out) {
    std::vector<Json> records;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) records.push_back(Json::parse(line));
    return records;
}

// --- TIFF pages written and read tag by tag ------------------------------------

// One page of an input TIFF: how its data is laid out and coded, the tags
// kept as they came, and what the output makes of it.
struct StoredCase {
    StoredCase(const char* caseName, std::uint16_t compressionTag, std::uint16_t photometricTag, std::uint16_t bitsTag,
               std::uint16_t samplesTag)
        : name(caseName),
          compression(compressionTag),
          photometric(photometricTag),
          bits(bitsTag),
          samples(samplesTag) {}
    StoredCase& Planes() { return planar = PLANARCONFIG_SEPARATE, *this; }
    StoredCase& Predicted() { return predictor = PREDICTOR_HORIZONTAL, *this; }
    StoredCase& LowBitFirst() { return fillOrder = FILLORDER_LSB2MSB, *this; }
    StoredCase& Tiles() { return tiled = true, *this; }
    StoredCase& TablesInEachStrip() { return jpegTablesMode = 0, *this; }
    StoredCase& PerCentimetre() { return resolutionUnit = RESUNIT_CENTIMETER, *this; }
    StoredCase& Named(const char* text) { return pageName = text, *this; }
    StoredCase& Profile(std::string bytes) { return icc = std::move(bytes), *this; }
    // Stored with this Orientation, shown turned by degrees (after a mirror image).
    StoredCase& Oriented(std::uint16_t tag, int degrees, bool mirror = false) {
        orientation = tag;
        rotation = degrees;
        mirrored = mirror;
        return *this;
    }
    // Encoded again (with Deflate), not copied.
    StoredCase& Encoded() { return copied = false, *this; }

    const char* name;
    std::uint16_t compression, photometric, bits, samples;
    std::uint16_t planar = PLANARCONFIG_CONTIG, predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
    std::uint16_t orientation = ORIENTATION_TOPLEFT, resolutionUnit = RESUNIT_INCH;
    bool tiled = false;
    int jpegTablesMode = JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF;  // libtiff's: shared tables
    const char* pageName = "";
    std::string icc;
    bool copied = true;
    int rotation = 0;  // the JSON record's
    bool mirrored = false;
};

constexpr std::uint32_t kPageWidth = 320, kPageHeight = 400;

// Writes the pages to path, each noise (so that it has content) coded as
// its case says, into *stored (when not null) the samples as stored (the
// highest bit of each for 1-bit pages).
void WriteStoredCases(const std::string& path, const std::vector<StoredCase>& cases,
                      std::vector<SampleImage>* stored = nullptr) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    std::mt19937 random(7);
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kPageWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kPageHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
        const bool ycbcr = c.compression == COMPRESSION_JPEG && c.samples == 3;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : c.photometric);
        if (ycbcr) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (c.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 85);
            TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, c.jpegTablesMode);
        }
        if (c.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
        TIFFSetField(tif, TIFFTAG_FILLORDER, c.fillOrder);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, c.orientation);
        const float resolution = c.resolutionUnit == RESUNIT_CENTIMETER ? 40.0f : 100.0f;
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, resolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, resolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, c.resolutionUnit);
        if (*c.pageName != '\0') TIFFSetField(tif, TIFFTAG_PAGENAME, c.pageName);
        if (!c.icc.empty())
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(c.icc.size()), c.icc.data());
        if (c.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<std::uint16_t> map(3 * 256);
            for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>((i * 97 % 256) * 257);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
        }
        const std::uint32_t planes = c.planar == PLANARCONFIG_SEPARATE ? c.samples : 1;
        const std::uint32_t pixelSamples = planes == 1 ? c.samples : 1;
        // Noise in blocks of 4 x 4 pixels: content, and data the codecs can still shorten.
        std::vector<std::uint8_t> block(std::size_t{kPageWidth / 4 + 1} * (kPageHeight / 4 + 1) * c.samples);
        for (std::uint8_t& value : block) value = static_cast<std::uint8_t>(random());
        const auto sample = [&](std::uint32_t x, std::uint32_t y, std::uint32_t s) {
            return block[((std::size_t{y / 4} * (kPageWidth / 4 + 1)) + x / 4) * c.samples + s];
        };
        if (stored != nullptr) {
            SampleImage image(kPageWidth, kPageHeight, c.samples, 8);
            for (std::uint32_t y = 0; y < kPageHeight; ++y)
                for (std::uint32_t x = 0; x < kPageWidth; ++x)
                    for (std::uint32_t s = 0; s < c.samples; ++s) image.At(x, y, s) = sample(x, y, s);
            stored->push_back(std::move(image));
        }
        const std::size_t rowBytes = (std::size_t{kPageWidth} * pixelSamples * c.bits + 7) / 8;
        const auto fillRow = [&](std::uint32_t y, std::uint32_t plane, std::vector<std::uint8_t>* row) {
            row->assign(rowBytes, 0);
            for (std::uint32_t x = 0; x < kPageWidth; ++x)
                for (std::uint32_t s = 0; s < pixelSamples; ++s) {
                    const std::uint8_t value = sample(x, y, planes == 1 ? s : plane);
                    if (c.bits == 1)
                        (*row)[x / 8] |= static_cast<std::uint8_t>((value >> 7) << (7 - x % 8));
                    else
                        (*row)[std::size_t{x} * pixelSamples + s] = value;
                }
        };
        std::vector<std::uint8_t> row;
        if (c.tiled) {
            const std::uint32_t tile = 64;
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(TIFFTileSize(tif)));
            const std::size_t tileRowBytes = static_cast<std::size_t>(TIFFTileRowSize(tif));
            for (std::uint32_t plane = 0; plane < planes; ++plane)
                for (std::uint32_t ty = 0; ty < kPageHeight; ty += tile)
                    for (std::uint32_t tx = 0; tx < kPageWidth; tx += tile) {
                        std::fill(buffer.begin(), buffer.end(), 0);
                        for (std::uint32_t r = 0; r < tile && ty + r < kPageHeight; ++r) {
                            fillRow(ty + r, plane, &row);
                            const std::size_t offset = std::size_t{tx} * pixelSamples * c.bits / 8;
                            std::memcpy(buffer.data() + r * tileRowBytes, row.data() + offset,
                                        std::min(tileRowBytes, row.size() - offset));
                        }
                        ASSERT_GE(TIFFWriteTile(tif, buffer.data(), tx, ty, 0, static_cast<tsample_t>(plane)), 0);
                    }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.compression == COMPRESSION_CCITTFAX4 ? kPageHeight : 16u);
            for (std::uint32_t plane = 0; plane < planes; ++plane)
                for (std::uint32_t y = 0; y < kPageHeight; ++y) {
                    fillRow(y, plane, &row);
                    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, static_cast<tsample_t>(plane)), 1);
                }
        }
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
}

// A directory's tags that say what its data means, and its data as stored.
struct StoredPage {
    std::uint32_t width = 0, height = 0, rowsPerStrip = 0, tileWidth = 0, tileHeight = 0;
    std::uint16_t compression = 0, photometric = 0, bits = 0, samples = 0, planar = 0, predictor = 0, fillOrder = 0,
                  orientation = 0, resolutionUnit = 0, subsampling[2] = {0, 0};
    float xResolution = 0, yResolution = 0;
    std::string jpegTables, icc, pageName;
    std::vector<std::uint16_t> colourMap;
    std::vector<std::string> chunks;

    auto Tags() const {
        return std::make_tuple(width, height, rowsPerStrip, tileWidth, tileHeight, compression, photometric, bits,
                               samples, planar, predictor, fillOrder, orientation, resolutionUnit, subsampling[0],
                               subsampling[1], xResolution, yResolution, jpegTables, icc, pageName, colourMap);
    }
};

std::vector<StoredPage> ReadStoredPages(const std::string& path) {
    std::vector<StoredPage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    if (tif == nullptr) return pages;
    do {
        StoredPage p;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &p.fillOrder);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &p.orientation);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &p.resolutionUnit);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xResolution);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.yResolution);
        if (p.compression == COMPRESSION_LZW || p.compression == COMPRESSION_ADOBE_DEFLATE ||
            p.compression == COMPRESSION_DEFLATE)
            TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &p.predictor);
        if (p.photometric == PHOTOMETRIC_YCBCR)
            TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &p.subsampling[0], &p.subsampling[1]);
        std::uint32_t count = 0;
        void* data = nullptr;
        if (p.compression == COMPRESSION_JPEG && TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &data) == 1)
            p.jpegTables.assign(static_cast<const char*>(data), count);
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) == 1)
            p.icc.assign(static_cast<const char*>(data), count);
        const char* name = nullptr;
        if (TIFFGetField(tif, TIFFTAG_PAGENAME, &name) == 1) p.pageName = name;
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (p.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 1) {
            const std::size_t entries = std::size_t{1} << p.bits;
            p.colourMap.assign(red, red + entries);
            p.colourMap.insert(p.colourMap.end(), green, green + entries);
            p.colourMap.insert(p.colourMap.end(), blue, blue + entries);
        }
        const bool tiled = TIFFIsTiled(tif) != 0;
        if (tiled) {
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &p.tileWidth);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &p.tileHeight);
        } else {
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &p.rowsPerStrip);
        }
        const std::uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        for (std::uint32_t i = 0; i < chunks; ++i) {
            const auto bytes = static_cast<tmsize_t>(TIFFGetStrileByteCount(tif, i));
            std::string chunk(static_cast<std::size_t>(bytes), '\0');
            const tmsize_t read = tiled ? TIFFReadRawTile(tif, i, chunk.data(), bytes)
                                        : TIFFReadRawStrip(tif, i, chunk.data(), bytes);
            EXPECT_EQ(read, bytes) << path << " chunk " << i;
            p.chunks.push_back(std::move(chunk));
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif) == 1);
    TIFFClose(tif);
    return pages;
}

// Every page of a file as the host decodes it.
std::vector<PageRecord> DecodeAll(const std::string& path) {
    std::vector<PageRecord> pages;
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    EXPECT_NE(opened.file, nullptr) << path << ": " << opened.status.message();
    if (opened.file == nullptr) return pages;
    for (std::uint32_t i = 0; i < opened.file->PageCount(); ++i) {
        PageResult page = opened.file->ReadPage(i);
        EXPECT_NE(page.record, nullptr) << path << " page " << i + 1 << ": " << page.status.message();
        pages.push_back(std::move(page.record));
    }
    return pages;
}

// The stored pixel that pixel (x, y) of a page shows, for the page's TIFF
// Orientation (where its row 0 and column 0 are shown), in a stored page of
// width x height.
void StoredPixelShownAt(std::uint16_t orientation, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                        std::uint32_t y, std::uint32_t* storedX, std::uint32_t* storedY) {
    switch (orientation) {
        case ORIENTATION_TOPRIGHT: *storedX = width - 1 - x, *storedY = y; break;
        case ORIENTATION_BOTRIGHT: *storedX = width - 1 - x, *storedY = height - 1 - y; break;
        case ORIENTATION_BOTLEFT: *storedX = x, *storedY = height - 1 - y; break;
        case ORIENTATION_LEFTTOP: *storedX = y, *storedY = x; break;                // row 0 left, column 0 top
        case ORIENTATION_RIGHTTOP: *storedX = y, *storedY = height - 1 - x; break;  // row 0 right, column 0 top
        case ORIENTATION_RIGHTBOT: *storedX = width - 1 - y, *storedY = height - 1 - x; break;
        case ORIENTATION_LEFTBOT: *storedX = width - 1 - y, *storedY = x; break;
        default: *storedX = x, *storedY = y; break;
    }
}

// shown is the page of c, stored as stored, as its Orientation shows it
// (the first sample, as red, exactly: for pages of a lossless compression).
void ExpectShown(const StoredCase& c, const SampleImage& stored, const BitmapData& shown) {
    const bool quarter = c.orientation >= ORIENTATION_LEFTTOP;
    ASSERT_EQ(shown.width, quarter ? kPageHeight : kPageWidth);
    ASSERT_EQ(shown.height, quarter ? kPageWidth : kPageHeight);
    for (std::uint32_t y = 0; y < shown.height; ++y)
        for (std::uint32_t x = 0; x < shown.width; ++x) {
            std::uint32_t storedX = 0, storedY = 0;
            StoredPixelShownAt(c.orientation, kPageWidth, kPageHeight, x, y, &storedX, &storedY);
            const int expected = c.photometric == PHOTOMETRIC_PALETTE ? (stored.At(storedX, storedY) * 97 % 256)
                                                                      : stored.At(storedX, storedY);
            ASSERT_EQ(shown.GetRed(x, y), expected) << x << "," << y;
        }
}

std::string FakeIccProfile() {
    std::string profile(132, '\0');
    profile.replace(36, 4, "acsp");  // the signature where a profile has it
    return profile;
}

TEST(TiffOutput, CopiesEachKeptCompressionByteForByteWithItsTags) {
    TempFolder folder;
    const std::string input = folder.Path("stored.tif");
    const std::vector<StoredCase> cases = {
        StoredCase("JPEG strips, YCbCr 2 x 2", COMPRESSION_JPEG, PHOTOMETRIC_RGB, 8, 3)
            .Named("front")
            .Profile(FakeIccProfile()),
        StoredCase("JPEG tiles, gray", COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 8, 1).Tiles().PerCentimetre(),
        StoredCase("JPEG strips with their own tables", COMPRESSION_JPEG, PHOTOMETRIC_RGB, 8, 3).TablesInEachStrip(),
        StoredCase("G4, bits filled from the low end, turned", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1)
            .LowBitFirst()
            .Named("fax")
            .Oriented(ORIENTATION_RIGHTTOP, 90),
        StoredCase("LZW RGB with the horizontal predictor", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3).Predicted(),
        StoredCase("LZW RGB in separate planes", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3).Planes(),
        StoredCase("Deflate gray tiles with the horizontal predictor", COMPRESSION_ADOBE_DEFLATE,
                   PHOTOMETRIC_MINISBLACK, 8, 1)
            .Tiles()
            .Predicted(),
        StoredCase("Deflate (its old code), palette", COMPRESSION_DEFLATE, PHOTOMETRIC_PALETTE, 8, 1),
        // libtiff decodes these pages' rows as stored...
        StoredCase("PackBits gray, turned right", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, 8, 1)
            .Oriented(ORIENTATION_RIGHTTOP, 90)
            .Encoded(),
        // ... and mirrors or reverses those it hands over through its RGBA
        // interface: what is left to turn is left.
        StoredCase("PackBits RGB in planes, left-bottom", COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, 8, 3)
            .Planes()
            .Oriented(ORIENTATION_LEFTBOT, 90, true)
            .Encoded(),
        StoredCase("PackBits RGB in planes, bottom-right", COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, 8, 3)
            .Planes()
            .Oriented(ORIENTATION_BOTRIGHT, 0)
            .Encoded(),
    };
    std::vector<SampleImage> stored;
    WriteStoredCases(input, cases, &stored);
    const std::vector<StoredPage> source = ReadStoredPages(input);
    ASSERT_EQ(source.size(), cases.size());
    std::string firstOutput;
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string output = folder.Path(std::string("out-") + jobs + ".tif");
        const RunResult run = RunBlankpage({"--quiet", "--json", "--jobs", jobs, "--remove-blank", output, input});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Json> records = Records(run.out);
        ASSERT_EQ(records.size(), cases.size());
        const std::vector<StoredPage> written = ReadStoredPages(output);
        ASSERT_EQ(written.size(), cases.size()) << "every page has content";
        const std::vector<PageRecord> pixels = DecodeAll(output);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(records[i]["rotation"], cases[i].rotation);
            EXPECT_EQ(records[i].value("mirrored", false), cases[i].mirrored);
            if (cases[i].copied) {
                EXPECT_EQ(written[i].Tags(), source[i].Tags());
                EXPECT_EQ(written[i].chunks, source[i].chunks);
                continue;
            }
            // Encoded again, as the page is shown: its Orientation applied.
            EXPECT_EQ(written[i].compression, COMPRESSION_ADOBE_DEFLATE);
            EXPECT_EQ(written[i].orientation, ORIENTATION_TOPLEFT);
            ExpectShown(cases[i], stored[i], *pixels[i]);
        }
        // A worker process's page makes the same file as this process's own.
        if (firstOutput.empty())
            firstOutput = ReadWholeFile(output);
        else
            EXPECT_TRUE(ReadWholeFile(output) == firstOutput);
    }
    // A PDF output's image of a page is the page as shown, copied or not in a TIFF output.
    const std::string pdf = folder.Path("out.pdf");
    const RunResult run = RunBlankpage({"--quiet", "--remove-blank", pdf, input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<PageRecord> images = DecodeAll(pdf);
    ASSERT_EQ(images.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].name) + ", in a PDF output");
        if (cases[i].bits == 8 && cases[i].compression != COMPRESSION_JPEG)
            ExpectShown(cases[i], stored[i], *images[i]);
        const bool quarter = cases[i].orientation >= ORIENTATION_LEFTTOP;
        EXPECT_EQ(images[i]->width, quarter ? kPageHeight : kPageWidth);
    }
}

TEST(TiffOutput, TheCopiedStripsCountInTheMemoryBudget) {
    TempFolder folder;
    const std::string input = folder.Path("noise.tif");
    WriteStoredCases(input, {StoredCase("LZW gray noise", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 8, 1)});
    const std::vector<StoredPage> source = ReadStoredPages(input);
    ASSERT_EQ(source.size(), 1u);
    std::uint64_t stripBytes = 0, largestStrip = 0;
    for (const std::string& strip : source[0].chunks) {
        stripBytes += strip.size();
        largestStrip = std::max<std::uint64_t>(largestStrip, strip.size());
    }
    const std::uint64_t recordBytes = std::uint64_t{kPageWidth} * kPageHeight;
    ASSERT_GT(stripBytes, largestStrip * 4);
    // Room for the record and the strip being decoded, not for every strip beside them.
    const std::string budget = std::to_string(recordBytes + largestStrip + stripBytes / 2);
    const RunResult judged = RunBlankpage({"--quiet", "--json", "--max-memory", budget, input});
    ASSERT_EQ(judged.exitCode, 0) << judged.err;
    ASSERT_EQ(Records(judged.out).at(0)["blank"], false);
    const std::string output = folder.Path("out.tif");
    const RunResult copied =
        RunBlankpage({"--quiet", "--json", "--max-memory", budget, "--remove-blank", output, input});
    EXPECT_EQ(copied.exitCode, 1) << copied.err;
    const Json record = Records(copied.out).at(0);
    ASSERT_TRUE(record.contains("error")) << record.dump();
    EXPECT_TRUE(Contains(record["error"].get<std::string>(), "--max-memory")) << record.dump();
    EXPECT_FALSE(std::filesystem::exists(output));
}

// --- the page as it is shown ---------------------------------------------------

// pdftoppm's rendering of page (1-based) of pdf at dpi, in gray; null
// (the test skips) without pdftoppm.
PageRecord Pdftoppm(const TempFolder& folder, const std::string& pdf, int page, double dpi) {
    const std::string prefix = folder.Path("pdftoppm-" + std::to_string(page));
    const std::string command = "pdftoppm -png -gray -singlefile -r " + std::to_string(dpi) + " -f " +
                                std::to_string(page) + " -l " + std::to_string(page) + " '" + pdf + "' '" + prefix +
                                "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return nullptr;
    std::vector<PageRecord> pages = DecodeAll(prefix + ".png");
    return pages.empty() ? nullptr : std::move(pages[0]);
}

bool HasPdftoppm() { return std::system("pdftoppm -v >/dev/null 2>&1") == 0; }

// Which quarter of the region width x height at the top left of page is
// darkest: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
int DarkestQuarter(const BitmapData& page, std::uint32_t width, std::uint32_t height) {
    std::uint64_t sums[4] = {0, 0, 0, 0};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            sums[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)] += page.GetGray(x, y);
    return static_cast<int>(std::min_element(sums, sums + 4) - sums);
}

// The mean difference of the gray levels where a and b overlap (from their top left).
double MeanDifference(const BitmapData& a, const BitmapData& b) {
    const std::uint32_t width = std::min(a.width, b.width), height = std::min(a.height, b.height);
    std::uint64_t sum = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            sum += static_cast<std::uint64_t>(std::abs(a.GetGray(x, y) - b.GetGray(x, y)));
    return static_cast<double>(sum) / std::max<std::uint64_t>(1, std::uint64_t{width} * height);
}

// The place of the deciding tile's box on the thumbnail of the report's
// figure number (1-based), in percent of its sides; false without one.
bool BoxOfPage(const std::string& html, std::size_t number, double* left, double* top) {
    const std::size_t figure = html.find("id=\"page-" + std::to_string(number) + "\"");
    const std::size_t end = html.find("</figure>", figure);
    const std::size_t box = html.find("class=\"box\"", figure);
    if (figure == std::string::npos || box == std::string::npos || box > end) return false;
    return std::sscanf(html.c_str() + html.find("left:", box), "left:%lf%%;top:%lf%%", left, top) == 2;
}

// A white 200 x 300 image with a black block near its top-left corner.
PdfSampleImage MarkedImage() {
    SampleImage image(200, 300, 1, 8, 255);
    for (std::uint32_t y = 12; y < 80; ++y)
        for (std::uint32_t x = 12; x < 70; ++x) image.At(x, y) = 0;
    PdfSampleImage pdf;
    pdf.data = PackedSamples(image);
    pdf.colourSpace = "/DeviceGray";
    pdf.width = image.width;
    pdf.height = image.height;
    return pdf;
}

// The image painted over a page of widthPoints x heightPoints by matrix
// ("a b c d e f"), the page turned by rotate.
PdfSamplePage PlacedPage(double widthPoints, double heightPoints, const std::string& matrix, int rotate) {
    PdfSamplePage page;
    page.widthPoints = widthPoints;
    page.heightPoints = heightPoints;
    page.images = {MarkedImage()};
    page.content = "q " + matrix + " cm /Im0 Do Q\n";
    page.rotate = rotate;
    return page;
}

TEST(ShownTurn, TurnsTheTiffOutputAndThePicturesAsPdftoppmShowsThePage) {
    if (!HasPdftoppm()) GTEST_SKIP() << "pdftoppm (Debian poppler-utils) is missing";
    TempFolder folder;
    struct Case {
        const char* name;
        PdfSamplePage page;
        const char* source;
        int rotation;
        bool mirrored;
    };
    // The image at 72 dpi: one image pixel a point.
    PdfSamplePage drawn;  // a drawing, rendered by Poppler, which turns it itself
    drawn.widthPoints = 200;
    drawn.heightPoints = 300;
    drawn.content = "0 g 12 220 58 68 re f\n";
    drawn.rotate = 90;
    const std::vector<Case> cases = {
        {"/Rotate 90", PlacedPage(200, 300, "200 0 0 300 0 0", 90), "image", 90, false},
        {"placed turned a quarter to the left", PlacedPage(300, 200, "0 200 -300 0 300 0", 0), "image", 270, false},
        {"placed mirrored, /Rotate 180", PlacedPage(200, 300, "-200 0 0 300 200 0", 180), "image", 180, true},
        {"a drawing with /Rotate 90", drawn, "rendered", 0, false},
    };
    PdfSampleDocument document;
    for (const Case& c : cases) document.pages.push_back(c.page);
    const std::string pdf = folder.Path("turned.pdf");
    std::string error;
    ASSERT_TRUE(WriteSamplePdf(pdf, document, &error)) << error;
    const std::string output = folder.Path("out.tif"), report = folder.Path("report.html");
    const RunResult run = RunBlankpage(
        {"--quiet", "--json", "--remove-blank", output, "--explain", folder.Path("pictures"), "--report", report, pdf});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Json> records = Records(run.out);
    ASSERT_EQ(records.size(), cases.size());
    const std::vector<PageRecord> written = DecodeAll(output);
    ASSERT_EQ(written.size(), cases.size()) << "every page has content";
    const std::string reportHtml = ReadWholeFile(report);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Json& record = records[i];
        EXPECT_EQ(record["source"], c.source);
        EXPECT_EQ(record["rotation"], c.rotation);
        EXPECT_EQ(record.value("mirrored", false), c.mirrored);
        EXPECT_EQ(record.contains("mirrored"), c.mirrored) << "said only when it is so";
        const BitmapData& page = *written[i];
        const PageRecord shown = Pdftoppm(folder, pdf, static_cast<int>(i + 1), page.resolution);
        ASSERT_NE(shown, nullptr);
        // The TIFF output's page is the page as pdftoppm draws it (a
        // rendering's side may be rounded the other way).
        ASSERT_NEAR(page.width, shown->width, 1);
        ASSERT_NEAR(page.height, shown->height, 1);
        EXPECT_LT(MeanDifference(page, *shown), 8.0);
        const int quarter = DarkestQuarter(*shown, shown->width, shown->height);
        // The explanation picture's page part (half size, at its top left)
        // and the report's thumbnail, turned alike.
        const std::vector<PageRecord> explanation = DecodeAll(record["explain"]["picture"].get<std::string>());
        ASSERT_EQ(explanation.size(), 1u);
        const std::uint32_t pictureWidth = (page.width + 1) / 2, pictureHeight = (page.height + 1) / 2;
        ASSERT_GE(explanation[0]->width, pictureWidth);
        ASSERT_GT(explanation[0]->height, pictureHeight);
        EXPECT_EQ(DarkestQuarter(*explanation[0], pictureWidth, pictureHeight), quarter);
        const std::string thumbnail = folder.Path("report_files/turned-p" + std::to_string(i + 1) + ".thumb.png");
        const std::vector<PageRecord> thumbnails = DecodeAll(thumbnail);
        ASSERT_EQ(thumbnails.size(), 1u) << thumbnail;
        EXPECT_EQ(thumbnails[0]->height, 160u);
        EXPECT_EQ(thumbnails[0]->width > thumbnails[0]->height, shown->width > shown->height);
        EXPECT_EQ(DarkestQuarter(*thumbnails[0], thumbnails[0]->width, thumbnails[0]->height), quarter);
        // The report boxes the deciding tile, the block's first, in that quarter.
        double left = 0, top = 0;
        ASSERT_TRUE(BoxOfPage(reportHtml, i + 1, &left, &top));
        EXPECT_EQ((top >= 50 ? 2 : 0) + (left >= 50 ? 1 : 0), quarter) << left << "%, " << top << "%";
    }
    // The report shows each thumbnail at the size it has.
    EXPECT_TRUE(Contains(reportHtml, "width=\"240\" height=\"160\"")) << "the landscape pages' thumbnails";
}

}  // namespace
