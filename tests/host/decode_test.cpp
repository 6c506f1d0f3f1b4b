// The host's readers against a plain per-pixel reference: every lossless
// variant decodes to exactly the record the reference makes, at odd sizes;
// lossy ones to the right format and size. Bad files give their errors.
#include "fixtures/variant_catalog.h"
#include "host/decode/image_header.h"
#include "host/decode/scan_file.h"
#include "host/encode/tiff_writer.h"
#include "host_test_support.h"
#include "status_testing.h"
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

using namespace blankpage::page;
using namespace blankpage::decode;
using namespace blankpage::encode;

namespace {

// The tests write generated images to files, read them back through OpenScanFile and ReadPage, and
// compare the resulting record with what ExpectedRecord derives from the same image. Lossless
// variants are compared byte by byte, lossy ones only by format, size and closeness to paper.
// Further tests cover the resolution, the pixel limit, unsupported or damaged TIFFs, a round trip
// through TiffPageWriter and the pixel bytes told from headers alone. Each test has its own
// temporary folder, and a file has to be completely written and closed before it is opened for
// reading.
struct Size {
    std::uint32_t width, height;
};

// The widths cover the cases of 1-bit rows: a single pixel, whole bytes (8 and 64), one pixel
// beyond a byte boundary (17 = 2 * 8 + 1) and 5 pixels in the last byte (37 = 4 * 8 + 5).
const Size kSizes[] = {{1, 1}, {37, 23}, {8, 5}, {17, 40}, {64, 3}};

}  // namespace

TEST(Decoders, EveryVariantDecodesLikeThePlainReference) {
    TempFolder folder;
    std::uint32_t seed = 1;
    for (const Variant& variant : Variants()) {
        for (const Size& size : kSizes) {
            SCOPED_TRACE(variant.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
            // The seed goes up with each image, so no two cases share their random content, yet
            // every run sees the same sequence.
            const SampleImage image = RandomPage(variant, size.width, size.height, seed++);
            // The name is the same for all sizes of a variant, so each round overwrites the file
            // of the one before, whose reader has gone out of scope by then.
            const std::string path = folder.Path(variant.name + variant.Extension());
            std::string error;
            ASSERT_TRUE(WriteVariant(variant, {image}, path, &error)) << error;
            OpenResult opened = OpenScanFile(path, DecodeLimits{});
            ASSERT_NE(opened.file, nullptr) << opened.status.message();
            ASSERT_EQ(opened.file->PageCount(), 1u);
            PageResult page = opened.file->ReadPage(0);
            ASSERT_NE(page.record, nullptr) << page.status.message();
            const BitmapData& record = *page.record;
            EXPECT_EQ(record.format, variant.format);
            EXPECT_EQ(record.width, size.width);
            EXPECT_EQ(record.height, size.height);
            // CMYK JPEGs carry no JFIF marker, so no density: the default.
            const bool noDensity = variant.kind == FileKind::Jpeg && variant.channels == 4;
            // The generated pages carry 200 dpi; 300 is what a page gets when its file states no
            // density.
            EXPECT_EQ(record.resolution, noDensity ? 300u : 200u);
            ASSERT_TRUE(record.HasReadablePixels());
            // Format, size and resolution have been checked for lossy variants too; just the exact
            // bytes are left out for them.
            if (!variant.lossless) continue;
            const Expected expected = ExpectedRecord(variant, image);
            const std::size_t rowBytes = static_cast<std::size_t>(record.RowBytes());
            // The reference rows are packed without padding, so they are indexed by rowBytes
            // below, while the record's rows are a stride apart.
            ASSERT_EQ(expected.rows.size(), rowBytes * record.height);
            for (std::uint32_t y = 0; y < record.height; ++y)
                for (std::size_t i = 0; i < rowBytes; ++i) {
                    // 1-bit rows: only the bits of pixels inside the width count.
                    std::uint8_t mask = 0xFF;
                    // At width 37 the last byte holds 5 pixels, so the mask is 0xFF << 3, cut to
                    // 0xF8. Widths that are a multiple of 8 keep the full mask.
                    if (record.format == kFormatBlackWhite && i + 1 == rowBytes && size.width % 8 != 0)
                        mask = static_cast<std::uint8_t>(0xFF << (8 - size.width % 8));
                    const std::uint8_t actual = record.pixels[std::size_t{y} * record.stride + i] & mask;
                    ASSERT_EQ(actual, expected.rows[y * rowBytes + i] & mask) << "row " << y << " byte " << i;
                }
            // For formats without a palette the expected list is empty and this loop does nothing.
            for (std::size_t i = 0; i < expected.palette.size(); ++i)
                ASSERT_EQ(*record.palette.Entry(static_cast<std::uint32_t>(i)), expected.palette[i]) << "entry " << i;
        }
    }
}

TEST(Decoders, LossyVariantsStayCloseToTheirPaper) {
    // A blank page of a lossy variant decodes to paper within a few levels.
    TempFolder folder;
    for (const Variant& variant : Variants()) {
        if (variant.lossless) continue;
        SCOPED_TRACE(variant.name);
        const std::string path = folder.Path(variant.name + variant.Extension());
        std::string error;
        ASSERT_TRUE(WriteVariant(variant, {PaperPage(variant, 48, 32, 150, false)}, path, &error)) << error;
        OpenResult opened = OpenScanFile(path, DecodeLimits{});
        ASSERT_NE(opened.file, nullptr) << opened.status.message();
        PageResult page = opened.file->ReadPage(0);
        ASSERT_NE(page.record, nullptr) << page.status.message();
        // Every pixel is tested, so a single dark spot fails the variant; 250 allows compression
        // to take at most 5 levels off full white.
        for (std::uint32_t y = 0; y < page.record->height; ++y)
            for (std::uint32_t x = 0; x < page.record->width; ++x) ASSERT_GE(page.record->GetGray(x, y), 250);
    }
}

TEST(Decoders, ResolutionComesFromTheFileOrTheOverride) {
    TempFolder folder;
    struct Case {
        const char* variant;
        std::uint32_t fileDpi, overrideDpi, expected;
    };
    // A 0 in fileDpi writes a file without a usable resolution, for which 300 is expected. A 0 in
    // overrideDpi means no override, and the last row shows that an override wins over the file's
    // own value: 96 in the file, 200 in the record.
    const Case cases[] = {
        {"tiff-gray8-packbits", 150, 0, 150}, {"png-gray8", 96, 0, 96}, {"jpeg-rgb", 600, 0, 600},
        {"tiff-gray8-packbits", 0, 0, 300},   {"png-gray8", 0, 0, 300}, {"jpeg-rgb", 0, 0, 300},
        {"png-gray8", 96, 200, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " at " + std::to_string(c.fileDpi));
        const Variant& variant = FindVariant(c.variant);
        const std::string path = folder.Path(std::string("dpi") + variant.Extension());
        std::string error;
        ASSERT_TRUE(WriteVariant(variant, {PaperPage(variant, 16, 16, c.fileDpi, false)}, path, &error)) << error;
        DecodeLimits limits;
        // The override travels in the limits given to the open, so it holds for the pages read
        // from that file and not for a single read.
        limits.resolution = c.overrideDpi;
        OpenResult opened = OpenScanFile(path, limits);
        ASSERT_NE(opened.file, nullptr) << opened.status.message();
        PageResult page = opened.file->ReadPage(0);
        ASSERT_NE(page.record, nullptr) << page.status.message();
        EXPECT_EQ(page.record->resolution, c.expected);
    }
    // Per centimetre: 59.055 dots/cm is 150 dpi.
    TiffPage page;
    // The image still states 150 dots per inch; the flag only changes the unit in the file. 150 /
    // 2.54 gives the 59.055 stored, and the reader must multiply by 2.54 and round to get back to
    // 150 instead of 149.
    page.image = PaperPage(FindVariant("tiff-gray8-packbits"), 8, 8, 150, false);
    page.resolutionPerCentimetre = true;
    std::string error;
    ASSERT_TRUE(WriteTiff(folder.Path("cm.tif"), {page}, &error)) << error;
    OpenResult opened = OpenScanFile(folder.Path("cm.tif"), DecodeLimits{});
    ASSERT_NE(opened.file, nullptr);
    EXPECT_EQ(opened.file->ReadPage(0).record->resolution, 150u);
}

TEST(Decoders, MultiPageTiffGivesEveryPage) {
    TempFolder folder;
    const Variant& variant = FindVariant("tiff-bw-g4-miniswhite");
    // The sizes differ so that pages in the wrong order are noticed. They also fix how
    // ListedPixelBytes rounds: 600 / 8 = 75, 450 / 8 = 56 and 4096 / 8 = 512, together 643. It
    // counts pixels and not padded rows, as 50 rows of 9 pixels would take 100 bytes if each row
    // were filled up to 2.
    const std::vector<SampleImage> pages = {RandomPage(variant, 30, 20, 1), RandomPage(variant, 9, 50, 2),
                                            RandomPage(variant, 64, 64, 3)};
    std::string error;
    ASSERT_TRUE(WriteVariant(variant, pages, folder.Path("pages.tif"), &error)) << error;
    OpenResult opened = OpenScanFile(folder.Path("pages.tif"), DecodeLimits{});
    ASSERT_NE(opened.file, nullptr);
    ASSERT_EQ(opened.file->PageCount(), 3u);
    // The bytes of 1-bit pixels the walk of the directories counted, for the run's workers.
    EXPECT_EQ(opened.file->ListedPixelBytes(), 30u * 20 / 8 + 9 * 50 / 8 + 64 * 64 / 8);
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        PageResult page = opened.file->ReadPage(i);
        ASSERT_NE(page.record, nullptr) << page.status.message();
        EXPECT_EQ(page.record->width, pages[i].width);
        EXPECT_EQ(page.record->height, pages[i].height);
        // This looks at the top left pixel alone, as a quick check of polarity and page order; the
        // complete comparison is made in the test of all variants.
        EXPECT_EQ(ExpectedRecord(variant, pages[i]).rows[0] & 0x80, page.record->pixels[0] & 0x80);
    }
}

TEST(Decoders, PagesOverThePixelLimitAreRefusedBeforeDecoding) {
    TempFolder folder;
    for (const char* name : {"tiff-gray8-packbits", "png-gray8", "jpeg-gray"}) {
        SCOPED_TRACE(name);
        const Variant& variant = FindVariant(name);
        const std::string path = folder.Path(std::string("limit") + variant.Extension());
        std::string error;
        ASSERT_TRUE(WriteVariant(variant, {PaperPage(variant, 40, 30, 100, false)}, path, &error)) << error;
        DecodeLimits limits;
        // The page has 40 * 30 = 1200 pixels, one more than allowed. Setting the limit to 1200
        // below must let the same file through, so the limit itself is still permitted.
        limits.maxPixels = 1199;
        OpenResult opened = OpenScanFile(path, limits);
        // The open succeeds although the page is too big: the limit is applied to each page when
        // it is read, so one oversized page need not cost the others.
        ASSERT_NE(opened.file, nullptr);
        PageResult page = opened.file->ReadPage(0);
        EXPECT_EQ(page.record, nullptr);
        EXPECT_NE(page.status.message().find("over the limit of 1199 pixels"), std::string::npos)
            << page.status.message();
        limits.maxPixels = 1200;
        EXPECT_NE(OpenScanFile(path, limits).file->ReadPage(0).record, nullptr);
    }
}

TEST(Decoders, PixelsOfManySamplesAreRefusedBeforeTheirRowsAreAllocated) {
    // 16 x 16 pixels of 300 samples each: few pixels, long rows.
    TempFolder folder;
    const std::string path = folder.Path("many-samples.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // Min-is-black uses one sample for the gray level, so the other 299 of the 300 have to be
    // declared as extra samples.
    const std::vector<std::uint16_t> extra(299, EXTRASAMPLE_UNSPECIFIED);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 300);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data());
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    // The strip takes 16 * 16 * 300 = 76 800 bytes for just 256 pixels, so a check of the pixel
    // count alone would let such a page pass.
    std::vector<std::uint8_t> strip(16 * 16 * 300, 255);
    ASSERT_GT(TIFFWriteEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
    TIFFClose(tif);
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    // The refusal may come from the open or from the read. Either is accepted, as long as the
    // message names the 300 samples.
    std::string error = opened.status.message();
    if (opened.file) {
        PageResult page = opened.file->ReadPage(0);
        EXPECT_EQ(page.record, nullptr);
        error = page.status.message();
    }
    EXPECT_NE(error.find("unsupported pixel type: 300 samples per pixel"), std::string::npos) << error;
}

namespace {

// A 16 x 16 page of the given samples per pixel and bits per
// sample, Deflate-compressed, planes stored apart when planar; every byte of
// the data is fill.
void WriteTiffPage(const std::string& path, std::uint16_t samples, std::uint16_t bits, bool planar,
                   std::uint16_t photometric, std::uint8_t fill) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // An ASSERT in a helper leaves only the helper. The calling test goes on and then fails when
    // it tries to read the file.
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    // Samples beyond the gray level have to be declared as extra ones, here samples - 1 of them.
    // RGB pages are written with 3 samples and need none.
    if (photometric == PHOTOMETRIC_MINISBLACK && samples > 1) {
        const std::vector<std::uint16_t> extra(samples - 1u, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data());
    }
    // Rows are rounded up to whole bytes. Planar RGB with 8 bits gives (16 * 1 * 8 + 7) / 8 = 16
    // bytes for each plane's row; two 1-bit samples side by side give (16 * 2 * 1 + 7) / 8 = 4.
    const std::size_t planeRowBytes = (16u * (planar ? 1u : samples) * bits + 7) / 8;
    std::vector<std::uint8_t> strip(planeRowBytes * 16, fill);
    // A strip spans all 16 rows, so a planar file has exactly one strip per plane and strip s
    // holds plane s. The damage test below relies on this to find the blue data.
    for (tstrip_t s = 0; s < (planar ? samples : 1u); ++s)
        ASSERT_GT(TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
    TIFFClose(tif);
}

// The reader is closed when this returns, while callers go on using the record, so a record must
// not depend on its file staying open.
PageResult ReadFirstPage(const std::string& path) {
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    // A failed open is turned into a page result without a record, so callers have one place to
    // look for the error.
    if (opened.file == nullptr) return PageResult{nullptr, opened.status};
    return opened.file->ReadPage(0);
}

}  // namespace

TEST(Decoders, DamagedPagesReadThroughLibtiffsRgbaInterfaceAreErrors) {
    // Planar RGB (one plane per colour) is read through libtiff's RGBA
    // interface. Whole, it decodes; with its blue plane's compressed data
    // overwritten, the page is an error, not a page with a hole.
    TempFolder folder;
    const std::string path = folder.Path("planar.tif");
    WriteTiffPage(path, 3, 8, true, PHOTOMETRIC_RGB, 240);
    {
        PageResult page = ReadFirstPage(path);
        ASSERT_NE(page.record, nullptr) << page.status.message();
        EXPECT_EQ(page.record->format, kFormatRgb);
        // Byte 2 of the first pixel is its blue sample, which proves that the third plane was read
        // before it is damaged below.
        EXPECT_EQ(page.record->pixels[2], 240);
    }
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
    // libtiff owns both arrays and frees them in TIFFClose, so the values are copied out first.
    // Index 2 is the blue plane's only strip.
    const std::uint64_t blueOffset = offsets[2], blueBytes = counts[2];
    TIFFClose(tif);
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, static_cast<long>(blueOffset), SEEK_SET), 0);
    // The length stays the same, so the directory remains valid and only the compressed stream is
    // broken. It fails from its first bytes: FF FF is 65535, which is not a multiple of 31 as a
    // zlib header must be.
    for (std::uint64_t i = 0; i < blueBytes; ++i) std::fputc(0xFF, file);
    // Closing writes out the buffered bytes; the file must not be read before this.
    std::fclose(file);
    PageResult damaged = ReadFirstPage(path);
    EXPECT_EQ(damaged.record, nullptr);
    EXPECT_FALSE(damaged.status.ok());
}

TEST(Decoders, OneBitPagesWithExtraSamplesReadTheirFirstSample) {
    // 1-bit min-is-black pixels with a second, unspecified sample: each pixel
    // is two bits, the first of them its level. All 1 0 pairs: white pixels.
    TempFolder folder;
    const std::string path = folder.Path("bilevel-extra.tif");
    // 0xAA is 10101010 in binary, or four pixels of the pair 1 0. Taking every bit for a pixel
    // would give alternating white and black instead of the even 255 checked below.
    WriteTiffPage(path, 2, 1, false, PHOTOMETRIC_MINISBLACK, 0xAA);
    PageResult page = ReadFirstPage(path);
    ASSERT_NE(page.record, nullptr) << page.status.message();
    // Although the level has a single bit, the extra sample makes the page come out as 8-bit gray,
    // so one byte per pixel is compared.
    EXPECT_EQ(page.record->format, kFormatGray);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(page.record->pixels[y * page.record->stride + x], 255) << x << "," << y;
}

TEST(TiffWriter, PagesReadBackAsWrittenAndStayAsTheyWere) {
    // libtiff's predictor and encoders work in the row buffer they are
    // handed: the writer must give them copies, not the page's rows.
    TempFolder folder;
    const std::string path = folder.Path("written.tif");
    std::string error;
    std::unique_ptr<TiffPageWriter> writer = ValueOf(TiffPageWriter::Open(path), &error);
    ASSERT_NE(writer, nullptr) << error;
    struct Written {
        RecordPtr page;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Written> written;
    for (std::int32_t format : {kFormatGray, kFormatRgb, kFormatBlackWhite, kFormatIndexed}) {
        SCOPED_TRACE(format);
        // The probe exists just to ask RowBytes for a row of 13 pixels in this format: 13 bytes
        // for gray and indexed, 39 for RGB and 2 for 1-bit. With the padding the strides become
        // 16, 42 and 5, so a writer that takes rows as packed would produce shifted pages.
        BitmapData probe;
        probe.format = format;
        probe.width = 13;
        const auto stride = static_cast<std::uint32_t>(probe.RowBytes()) + 3;  // padded rows
        const std::uint32_t height = 4;
        auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(std::size_t{stride} * height));
        // The whole buffer is filled, padding included, and the values wrap at 256: byte 8 is 200
        // + 56 = 256, stored as 0.
        for (std::uint32_t i = 0; i < stride * height; ++i) pixels[i] = static_cast<std::uint8_t>(200 + 7 * i);
        Palette palette;
        palette.count = 256;
        for (unsigned i = 0; i < 256; ++i)
            palette.entries[i] = RgbTriple{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2), 9};
        auto page = std::make_unique<BitmapData>();
        page->Init(pixels, probe.width, height, stride, 150, format, 0, &palette);
        ASSERT_TRUE(IsOk(writer->WritePage(*page), &error)) << error;
        written.push_back({std::move(page), std::vector<std::uint8_t>(pixels, pixels + stride * height)});
        EXPECT_EQ(std::memcmp(written.back().page->pixels, written.back().bytes.data(), written.back().bytes.size()), 0)
            << "the page was changed by writing it";
    }
    // The writer must be finished before the file is opened again; until then the TIFF need not be
    // complete.
    ASSERT_TRUE(IsOk(writer->Finish(), &error)) << error;

    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    ASSERT_NE(opened.file, nullptr) << opened.status.message();
    ASSERT_EQ(opened.file->PageCount(), written.size());
    for (std::size_t n = 0; n < written.size(); ++n) {
        const BitmapData& original = *written[n].page;
        SCOPED_TRACE(original.format);
        // Pages come back in the order they were written, so the position in the list is also the
        // page index.
        PageResult page = opened.file->ReadPage(static_cast<std::uint32_t>(n));
        ASSERT_NE(page.record, nullptr) << page.status.message();
        EXPECT_EQ(page.record->format, original.format);
        EXPECT_EQ(page.record->resolution, 150u);
        // Comparing RowBytes and not the stride leaves out the 3 padding bytes, which are not
        // pixels. Each side is then stepped by its own stride, as the record read back need not be
        // padded like the original.
        const auto rowBytes = static_cast<std::size_t>(original.RowBytes());
        for (std::uint32_t y = 0; y < original.height; ++y)
            for (std::size_t i = 0; i < rowBytes; ++i) {
                // 13 pixels of 1 bit: the 3 fill bits of the last byte are no pixel's.
                const std::uint8_t mask =
                    original.format == kFormatBlackWhite && i + 1 == rowBytes ? std::uint8_t{0xF8} : std::uint8_t{0xFF};
                ASSERT_EQ(page.record->pixels[y * page.record->stride + i] & mask,
                          original.pixels[y * original.stride + i] & mask)
                    << "row " << y << " byte " << i;
            }
    }
}

TEST(Decoders, PngAndJpegPagesTellTheirPixelBytesFromTheirHeaders) {
    TempFolder folder;
    std::string error;
    const struct {
        const char* name;
        std::uint64_t bytesPerPixel;
    } cases[] = {{"png-gray8", 1}, {"png-rgb8", 3}, {"png-gray16", 2},
                 {"jpeg-gray", 1}, {"jpeg-rgb", 3}, {"jpeg-cmyk", 4}};
    for (const auto& c : cases) {
        const char* name = c.name;
        SCOPED_TRACE(name);
        const Variant& variant = FindVariant(name);
        const std::string path = folder.Path(std::string(name) + (name[0] == 'p' ? ".png" : ".jpg"));
        ASSERT_TRUE(WriteVariant(variant, {RandomPage(variant, 37, 23, 4)}, path, &error)) << error;
        OpenResult opened = OpenScanFile(path, DecodeLimits{});
        ASSERT_NE(opened.file, nullptr) << opened.status.message();
        // 37 * 23 is 851 pixels, so png-rgb8 must tell 2553 bytes, png-gray16 1702 and jpeg-cmyk
        // 3404. The figure is taken before any page is read.
        EXPECT_EQ(opened.file->ListedPixelBytes(), 37u * 23 * c.bytesPerPixel);
        // Cut inside the header: nothing to tell (the page's decoding says why).
        std::ifstream in(path, std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string cut = folder.Path(std::string("cut-") + name);
        // 20 bytes of a PNG are its 8-byte signature, the length and type of the first chunk and
        // the width, so the height is missing. 6 bytes of a JPEG end before any frame header. The
        // temporary stream is destroyed at the end of this statement, which closes the file before
        // it is read back.
        std::ofstream(cut, std::ios::binary) << whole.substr(0, name[0] == 'p' ? 20 : 6);
        EXPECT_EQ(name[0] == 'p' ? PngPixelBytes(cut) : JpegPixelBytes(cut), 0u);
    }
    // Not the kind at all.
    const std::string text = folder.Path("text.png");
    // The name ends in .png, yet both functions must answer 0, so the content decides and not the
    // extension.
    std::ofstream(text) << "neither a PNG nor a JPEG file, but long enough for either header";
    EXPECT_EQ(PngPixelBytes(text), 0u);
    EXPECT_EQ(JpegPixelBytes(text), 0u);
}
