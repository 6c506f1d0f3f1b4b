// The PNM and PAM reader, without running blankpage: every form and depth
// read to the same pixels as the same page written as PNG, maxval scaling,
// PAM with alpha, several images as the pages of one file, damaged PNM and
// a header that claims more than the file holds.
#include "fixtures/fixture_files.h"
#include "fixtures/sample_writers.h"
#include "host/decode/sample_conversion.h"
#include "host/decode/scan_file.h"
#include "platform/allocation_faults.h"
#include "scan_input_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace blankpage::page;
using namespace blankpage::decode;

namespace {

// The pixels of a record, row by row without padding; in 1-bit rows only
// the bits of pixels inside the width.
std::vector<std::uint8_t> RowsOf(const BitmapData& record) {
    // The result holds height times rowBytes bytes with no trace of width, height or format, so
    // callers that compare two records this way check those fields separately.
    std::vector<std::uint8_t> rows;
    const std::size_t rowBytes = static_cast<std::size_t>(record.RowBytes());
    // Rows are located by stride but only rowBytes of each are copied. Two records whose rows are
    // padded differently therefore still compare equal when their pixels do.
    for (std::uint32_t y = 0; y < record.height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i) {
            std::uint8_t mask = 0xFF;
            // Only the last byte of a 1-bit row can hold bits beyond the width. For a width of 37,
            // 37 % 8 is 5, so 0xFF shifted left by 3 and cut to a byte is 0xF8, which keeps the
            // five leftmost pixels. A width that is a multiple of 8 must skip this: the shift
            // would be 8 and the mask 0, wiping eight real pixels.
            if (record.format == kFormatBlackWhite && i + 1 == rowBytes && record.width % 8 != 0)
                mask = static_cast<std::uint8_t>(0xFF << (8 - record.width % 8));
            rows.push_back(record.pixels[std::size_t{y} * record.stride + i] & mask);
        }
    return rows;
}

// The image with every sample multiplied by factor (PAM BLACKANDWHITE's 0/1
// as a PNG's 0/255).
SampleImage Scaled(SampleImage image, std::uint32_t bits, std::uint16_t factor) {
    // The image is taken by value, so the caller's samples stay as they were for later comparison.
    // The product is narrowed to 16 bits and would wrap above 65535; the one use multiplies
    // samples of 0 or 1 by 255.
    for (std::uint16_t& sample : image.samples) sample = static_cast<std::uint16_t>(sample * factor);
    image.bits = bits;
    return image;
}

// PBM's samples for a PNG's 1-bit gray ones: 1 is black.
SampleImage Inverted(SampleImage image) {
    // This holds for samples of 0 and 1 only: a sample of 2 would become -1 and wrap to 65535.
    for (std::uint16_t& sample : image.samples) sample = static_cast<std::uint16_t>(1 - sample);
    return image;
}

// One row of the table below: how to write a page as PNM, how to write the same page as PNG, and
// what record both must decode to. The fields depend on one another, so a new row has to keep
// channels, bits, the PNM maxval and the PNG colour type in step.
struct FormCase {
    const char* name;
    // In the order of the initialisers: the digit after the P, the maxval, the PAM tuple type
    // (empty for the other forms and for a PAM without one), and whether comments are written into
    // the file.
    PnmLayout pnm;
    // Alpha counts as a channel, so GRAYSCALE_ALPHA has 2 and RGB_ALPHA has 4, although their
    // records are plain gray and RGB.
    std::uint32_t channels;
    std::uint32_t bits;     // of the samples: maxval is 2^bits - 1
    // PNG's own numbers: 0 is gray, 2 RGB, 4 gray with alpha and 6 RGB with alpha. They go with 1,
    // 3, 2 and 4 channels.
    int pngColourType;      // the same page as PNG
    std::uint32_t pngBits;  // its depth (BLACKANDWHITE_ALPHA: 8, the samples times 255)
    std::int32_t format;    // the record both make
};

// The order matters: the test of several images in one file picks rows by index (0, 1, 8, 11, 13
// and 26). Add new rows at the end, or those picks silently become other forms. A maxval of 1
// without alpha gives a 1-bit record, whichever form it is written in; with alpha it gives a gray
// one, since compositing is done on gray levels.
const FormCase kForms[] = {
    {"plain PBM", {'1', 1, "", false}, 1, 1, 0, 1, kFormatBlackWhite},
    {"raw PBM", {'4', 1, "", false}, 1, 1, 0, 1, kFormatBlackWhite},
    {"plain PBM with comments", {'1', 1, "", true}, 1, 1, 0, 1, kFormatBlackWhite},
    {"plain PGM maxval 1", {'2', 1, "", false}, 1, 1, 0, 1, kFormatBlackWhite},
    {"raw PGM maxval 1", {'5', 1, "", false}, 1, 1, 0, 1, kFormatBlackWhite},
    {"plain PGM 2-bit", {'2', 3, "", false}, 1, 2, 0, 2, kFormatGray},
    {"raw PGM 4-bit", {'5', 15, "", false}, 1, 4, 0, 4, kFormatGray},
    {"plain PGM 8-bit", {'2', 255, "", true}, 1, 8, 0, 8, kFormatGray},
    {"raw PGM 8-bit", {'5', 255, "", false}, 1, 8, 0, 8, kFormatGray},
    {"raw PGM 8-bit with comments", {'5', 255, "", true}, 1, 8, 0, 8, kFormatGray},
    {"plain PGM 16-bit", {'2', 65535, "", false}, 1, 16, 0, 16, kFormatGray},
    {"raw PGM 16-bit", {'5', 65535, "", false}, 1, 16, 0, 16, kFormatGray},
    {"plain PPM 8-bit", {'3', 255, "", false}, 3, 8, 2, 8, kFormatRgb},
    {"raw PPM 8-bit", {'6', 255, "", false}, 3, 8, 2, 8, kFormatRgb},
    {"plain PPM 16-bit", {'3', 65535, "", true}, 3, 16, 2, 16, kFormatRgb},
    {"raw PPM 16-bit", {'6', 65535, "", false}, 3, 16, 2, 16, kFormatRgb},
    {"PAM BLACKANDWHITE", {'7', 1, "BLACKANDWHITE", false}, 1, 1, 0, 1, kFormatBlackWhite},
    {"PAM GRAYSCALE maxval 1", {'7', 1, "GRAYSCALE", false}, 1, 1, 0, 1, kFormatBlackWhite},
    {"PAM GRAYSCALE 8-bit", {'7', 255, "GRAYSCALE", true}, 1, 8, 0, 8, kFormatGray},
    {"PAM GRAYSCALE 16-bit", {'7', 65535, "GRAYSCALE", false}, 1, 16, 0, 16, kFormatGray},
    {"PAM RGB 8-bit", {'7', 255, "RGB", false}, 3, 8, 2, 8, kFormatRgb},
    {"PAM RGB 16-bit", {'7', 65535, "RGB", false}, 3, 16, 2, 16, kFormatRgb},
    {"PAM of DEPTH 3 without TUPLTYPE", {'7', 255, "", false}, 3, 8, 2, 8, kFormatRgb},
    {"PAM GRAYSCALE_ALPHA 8-bit", {'7', 255, "GRAYSCALE_ALPHA", false}, 2, 8, 4, 8, kFormatGray},
    {"PAM GRAYSCALE_ALPHA 16-bit", {'7', 65535, "GRAYSCALE_ALPHA", false}, 2, 16, 4, 16, kFormatGray},
    {"PAM BLACKANDWHITE_ALPHA", {'7', 1, "BLACKANDWHITE_ALPHA", false}, 2, 1, 4, 8, kFormatGray},
    {"PAM RGB_ALPHA 8-bit", {'7', 255, "RGB_ALPHA", false}, 4, 8, 6, 8, kFormatRgb},
    {"PAM RGB_ALPHA 16-bit", {'7', 65535, "RGB_ALPHA", false}, 4, 16, 6, 16, kFormatRgb},
};

struct Size {
    std::uint32_t width, height;
};
// Widths 1, 37 and 17 leave the last byte of a 1-bit row partly used, while 8 and 64 end exactly
// on a byte. Both branches of the mask in RowsOf are thus exercised, as are single-pixel and very
// flat pages.
const Size kSizes[] = {{1, 1}, {37, 23}, {8, 5}, {17, 40}, {64, 3}};

}  // namespace

TEST(PnmReader, EveryFormAndDepthReadsToThePixelsOfTheSamePageAsPng) {
    TempFolder folder;
    // The seed moves on with every form and size, so each of the 140 rounds asks for its own
    // samples and a leftover file from the round before is unlikely to pass for the right one.
    std::uint32_t seed = 1;
    for (const FormCase& form : kForms) {
        for (const Size& size : kSizes) {
            SCOPED_TRACE(std::string(form.name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
            const SampleImage image = RandomSamples(size.width, size.height, form.channels, form.bits, seed++);
            // Only P1 and P4 store black as 1. A PGM of maxval 1 and a PAM BLACKANDWHITE store
            // white as 1, as PNG gray does, so inverting those too would make the pages negatives
            // of each other.
            const bool pbm = form.pnm.magic == '1' || form.pnm.magic == '4';
            WriteWholeFile(folder.Path("page.pnm"), EncodePnm(pbm ? Inverted(image) : image, form.pnm));
            // The depths differ in one row only, BLACKANDWHITE_ALPHA, because PNG has no gray with
            // alpha below 8 bits. Multiplying by 255 turns both its gray and its alpha from 0 and
            // 1 into 0 and 255, which is the same page.
            const SampleImage asPng = form.pngBits == form.bits ? image : Scaled(image, form.pngBits, 255);
            PngLayout png;
            png.colourType = form.pngColourType;
            std::string error;
            ASSERT_TRUE(WritePng(folder.Path("page.png"), asPng, png, &error)) << error;
            const PageRecord fromPnm = OnlyPage(folder.Path("page.pnm"));
            const PageRecord fromPng = OnlyPage(folder.Path("page.png"));
            ASSERT_NE(fromPnm, nullptr);
            ASSERT_NE(fromPng, nullptr);
            // Both records are held to the table's format, not just to each other: two readers
            // making the same wrong choice would otherwise agree.
            EXPECT_EQ(fromPnm->format, form.format);
            EXPECT_EQ(fromPng->format, form.format);
            EXPECT_EQ(fromPnm->width, size.width);
            EXPECT_EQ(fromPnm->height, size.height);
            EXPECT_EQ(fromPnm->resolution, kDefaultResolution);  // PNM holds none
            EXPECT_EQ(RowsOf(*fromPnm), RowsOf(*fromPng));
        }
    }
}

TEST(PnmReader, AnyMaxvalScalesToTheRoundedShareOf255) {
    TempFolder folder;
    // Every value of each maxval, one pixel each, as PGM and PPM (raw: two
    // bytes a sample from 256 on), plain and raw.
    for (const std::uint32_t maxval : {2u, 7u, 100u, 254u, 256u, 1000u, 4095u, 65534u, 65535u}) {
        // P2 covers decimal text, P5 and P6 binary samples of one and three channels. Maxval 1 is
        // absent from the list above because it would give a 1-bit record, and the check below
        // reads one byte per channel.
        for (const char magic : {'2', '5', '6'}) {
            SCOPED_TRACE("P" + std::string(1, magic) + " maxval " + std::to_string(maxval));
            const std::uint32_t channels = magic == '6' ? 3 : 1;
            // Up to maxval 4095 the row has one pixel for each value from 0 to maxval. For 65534
            // and 65535 it stops at 4096 pixels, spread evenly by x * maxval / 4095: pixel 0 is 0,
            // pixel 1 is 16 and pixel 4095 is maxval itself, so both ends are still tested.
            const std::uint32_t count = std::min<std::uint32_t>(maxval + 1, 4096);
            SampleImage image(count, 1, channels, 16);
            for (std::uint32_t x = 0; x < count; ++x)
                for (std::uint32_t c = 0; c < channels; ++c)
                    image.At(x, 0, c) = static_cast<std::uint16_t>(
                        count == maxval + 1 ? x : static_cast<std::uint64_t>(x) * maxval / (count - 1));
            WriteWholeFile(folder.Path("levels.pnm"), EncodePnm(image, PnmLayout{magic, maxval, "", false}));
            const PageRecord record = OnlyPage(folder.Path("levels.pnm"));
            ASSERT_NE(record, nullptr);
            for (std::uint32_t x = 0; x < count; ++x) {
                const std::uint32_t value = image.At(x, 0);
                // Adding half of maxval before the integer division rounds to nearest. For value 4
                // of maxval 7 it is (1020 + 3) / 7 = 146, where plain truncation of 145.7 would
                // give 145. The largest product, 65535 * 255, fits in 32 bits.
                const auto expected = static_cast<std::uint8_t>((value * 255u + maxval / 2) / maxval);
                // All channels of a pixel were given the same value, so looking at the first is
                // enough to check the scaling. The image is one row high, so no stride is needed.
                ASSERT_EQ(record->pixels[std::size_t{x} * channels], expected) << "value " << value;
            }
        }
    }
    // maxval 65535 is the PNG reader's reduction of 16-bit samples.
    for (std::uint32_t v = 0; v <= 65535; v += 13)
        ASSERT_EQ((v * 255u + 65535 / 2) / 65535, Scale16To8(static_cast<std::uint16_t>(v))) << v;
}

TEST(PnmReader, PamAlphaIsCompositedOverWhite) {
    TempFolder folder;
    // Black at every opacity, and white transparent: over white as the PNG reader does.
    SampleImage image(4, 1, 2, 8);
    // Each pair is gray, then alpha. The second and fourth pixels differ in gray but are both
    // fully transparent, so both must come out as 255: the hidden gray value may not leak through.
    const std::uint16_t pixels[4][2] = {{0, 255}, {0, 0}, {0, 128}, {255, 0}};
    for (std::uint32_t x = 0; x < 4; ++x) {
        image.At(x, 0, 0) = pixels[x][0];
        image.At(x, 0, 1) = pixels[x][1];
    }
    WriteWholeFile(folder.Path("alpha.pam"), EncodePnm(image, PnmLayout{'7', 255, "GRAYSCALE_ALPHA", false}));
    const PageRecord record = OnlyPage(folder.Path("alpha.pam"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->format, kFormatGray);
    // The expected half-transparent value comes from OverWhite itself, so this checks that the
    // reader composites with the same rounding, without fixing that rounding here.
    EXPECT_EQ(RowsOf(*record), (std::vector<std::uint8_t>{0, 255, OverWhite(0, 128), 255}));
}

TEST(PnmReader, ImagesOneAfterAnotherAreThePagesOfTheFile) {
    TempFolder folder;
    // One image of each form, as scanimage writes them one after another
    // (some with whitespace or a comment between them).
    const FormCase* forms[] = {&kForms[1], &kForms[8], &kForms[13], &kForms[26], &kForms[0], &kForms[11]};
    std::string stream;
    std::vector<std::vector<std::uint8_t>> alone;
    std::uint32_t seed = 100;
    for (const FormCase* form : forms) {
        const SampleImage image = RandomSamples(19, 7, form->channels, form->bits, seed++);
        const std::string bytes = EncodePnm(image, form->pnm);
        WriteWholeFile(folder.Path("alone.pnm"), bytes);
        const PageRecord record = OnlyPage(folder.Path("alone.pnm"));
        ASSERT_NE(record, nullptr);
        // The rows are copied out because alone.pnm is overwritten on the next round; these copies
        // are the reference for the pages of the joined file.
        alone.push_back(RowsOf(*record));
        // The seed was already advanced, so it runs from 101 to 106 here. Images 1 and 3 get
        // nothing after them, images 2, 4 and 6 a newline, and image 5, the plain PBM, a comment.
        // Raw images therefore also meet the next header with no gap at all.
        stream += bytes + (seed % 2 == 0 ? "\n" : seed % 3 == 0 ? "# between images\n" : "");
    }
    WriteWholeFile(folder.Path("stream.pnm"), stream);
    OpenResult opened = OpenScanFile(folder.Path("stream.pnm"), DecodeLimits{});
    ASSERT_NE(opened.file, nullptr) << opened.status.message();
    EXPECT_EQ(opened.kind, ScanFileKind::Pnm);
    // The stream ends in the newline after image 6, so an equal count also shows that trailing
    // whitespace is not taken for another page.
    ASSERT_EQ(opened.file->PageCount(), alone.size());
    for (std::uint32_t i = 0; i < alone.size(); ++i) {
        PageResult page = opened.file->ReadPage(i);
        ASSERT_NE(page.record, nullptr) << page.status.message();
        EXPECT_EQ(RowsOf(*page.record), alone[i]) << "page " << i + 1;
    }
    // A second open through the first one's index, read backwards.
    OpenResult again = OpenScanFile(folder.Path("stream.pnm"), DecodeLimits{}, opened.file->Index());
    ASSERT_NE(again.file, nullptr);
    // The decrement inside the condition lets an unsigned counter run from the last page down to 0
    // without wrapping. Going backwards means no page can rely on the one before it having just
    // been read.
    for (std::uint32_t i = static_cast<std::uint32_t>(alone.size()); i-- > 0;) {
        PageResult page = again.file->ReadPage(i);
        ASSERT_NE(page.record, nullptr) << page.status.message();
        EXPECT_EQ(RowsOf(*page.record), alone[i]) << "page " << i + 1;
    }
}

TEST(PnmReader, DamagedOrCutShortDataIsAnErrorNeverAPage) {
    TempFolder folder;
    // A header of 13 bytes and 100 bytes of samples, 113 in all. The cases below cut it by 30 to
    // leave 70 sample bytes, or keep 40 bytes to leave 27.
    const std::string gray = EncodePnm(RandomSamples(10, 10, 1, 8, 7), PnmLayout{'5', 255, "", false});
    // Every sample "200" and one separator: 4 bytes a sample after the
    // header "P2\n10 10\n255\n" of 13 (a plain header's data begin at the
    // whitespace after its last field).
    const std::string plain = EncodePnm(SampleImage(10, 10, 1, 8, 200), PnmLayout{'2', 255, "", false});
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t pages;  // the file's pages; the last is the failing one
        std::string message;  // the failing page's error, exactly
    };
    // The sizes are chosen to reach different checks. A plain 10 x 10 PGM needs at least 100
    // digits and 99 separators, 199 bytes: keeping 13 + 197 leaves 198 from the whitespace on and
    // fails on length alone, while 55 whole samples pass that check and run out in row 6. Of the
    // oversized headers, 60000 x 60000 reports the pixel limit though its data are missing too, so
    // the limit is tested before the length; 16000 x 16000 is 256000000 pixels, under the limit,
    // and gets the length error.
    const Case cases[] = {
        {"raw samples cut short", gray.substr(0, gray.size() - 30), 1,
         "the file ends inside the image data (truncated?): a raw PGM image of 10 x 10 pixels needs 100 bytes after "
         "its header, the file holds 70"},
        {"plain samples cut short", plain.substr(0, 13 + 4 * 55), 1,
         "the file ends inside the image data (truncated?), at row 6 of 10"},
        {"plain samples fewer than two bytes each", plain.substr(0, 13 + 197), 1,
         "the file ends inside the image data (truncated?): a plain PGM image of 10 x 10 pixels needs at least 199 "
         "bytes after its header, the file holds 198"},
        {"plain PBM of huge size over a few pixels", "P1 16000 16000\n0101", 1,
         "the file ends inside the image data (truncated?): a plain PBM image of 16000 x 16000 pixels needs at "
         "least 256000000 bytes after its header, the file holds 5"},
        {"width of no pixels", "P5 0 10 255\n", 1, "the page has no pixels (0 x 10 pixels)"},
        {"width beyond 32 bits", "P5 99999999999 1 255\n", 1,
         "the image's header is damaged: its width is beyond 4294967295"},
        {"PAM of the largest sides", "P7\nWIDTH 4294967295\nHEIGHT 4294967295\nDEPTH 4\nMAXVAL 65535\nENDHDR\n", 1,
         "the page of 4294967295 x 4294967295 pixels is over the limit of 268435456 pixels (--max-pixels)"},
        {"PAM WIDTH beyond 32 bits", "P7\nWIDTH 4294967296\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\nx", 1,
         "the image's header is damaged: WIDTH '4294967296' is no number"},
        {"header cut short", "P5\n10 10", 1, "the file ends inside the image's header (truncated?)"},
        {"width no number", "P5\nx 10 255\n", 1, "the image's header is damaged: its width is no number"},
        {"maxval 0", "P5 1 1 0\n\x00", 1,
         std::string("the image's header is damaged: its maxval is 0 (it must be 1 to 65535)")},
        {"maxval beyond 65535", "P2 1 1 65536\n1\n", 1,
         "the image's header is damaged: its maxval is 65536 (it must be 1 to 65535)"},
        {"no whitespace before raw samples", "P5 1 1 255x", 1,
         "the image's header is damaged: it does not end in a whitespace character before the samples"},
        {"plain sample above maxval", "P2 2 1 10\n5 11\n", 1,
         "the image data is damaged: a sample of 11 is above the image's maxval 10, at row 1 of 1"},
        {"raw sample above maxval", "P5 2 1 10\n\x05\xC8", 1,
         "the image data is damaged: a sample of 200 is above the image's maxval 10, at row 1 of 1"},
        {"raw 16-bit sample above maxval", std::string("P5 1 1 1000\n\x03\xE9", 14), 1,
         "the image data is damaged: a sample of 1001 is above the image's maxval 1000, at row 1 of 1"},
        {"plain PBM of other characters", "P1 3 1\n0 2 1\n", 1,
         "the image data is damaged: a character that is neither 0 nor 1 (code 50), at row 1 of 1"},
        {"plain sample no number", "P2 2 1 255\n1 x\n", 1,
         "the image data is damaged: a character that is no digit (code 120), at row 1 of 1"},
        {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\n", 1, "the file ends inside the image's header (truncated?)"},
        {"PAM of a tuple type not read", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd", 1,
         "a PAM image of TUPLTYPE CMYK, which blankpage does not read (it reads BLACKANDWHITE, GRAYSCALE and RGB, "
         "each also with _ALPHA)"},
        {"PAM DEPTH against TUPLTYPE", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\nabc", 1,
         "the image's header is damaged: its DEPTH 3 does not fit its TUPLTYPE GRAYSCALE (which has 1)"},
        {"PAM WIDTH twice", "P7\nWIDTH 1\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\na", 1,
         "the image's header is damaged: WIDTH is given twice"},
        {"PAM without MAXVAL", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\na", 1,
         "the image's header is damaged: it has no MAXVAL"},
        {"data after the last image", gray + "\nthis is no image", 2,
         "cannot read the page: after its image 1 the file holds data that is no PNM image (at byte " +
             std::to_string(gray.size()) + " of " + std::to_string(gray.size() + 17) + ")"},
        {"a second image cut short", gray + gray.substr(0, 40), 2,
         "the file ends inside the image data (truncated?): a raw PGM image of 10 x 10 pixels needs 100 bytes after "
         "its header, the file holds 27"},
        {"a second image's header damaged", gray + "P5 10 10 0\n", 2,
         "the image's header is damaged: its maxval is 0 (it must be 1 to 65535)"},
        {"over --max-pixels", "P5 60000 60000 255\n" + std::string(16, 'x'), 1,
         "the page of 60000 x 60000 pixels is over the limit of 268435456 pixels (--max-pixels)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(folder.Path("damaged.pnm"), c.bytes);
        OpenResult opened = OpenScanFile(folder.Path("damaged.pnm"), DecodeLimits{});
        // Even a damaged header must open: the error belongs to a page, not to the file, so that
        // good images in front of the damage can still be read.
        ASSERT_NE(opened.file, nullptr) << opened.status.message();
        ASSERT_EQ(opened.file->PageCount(), c.pages);
        // The images before the damage must decode normally. In the cases of two pages this is the
        // intact gray image.
        for (std::uint32_t i = 0; i + 1 < c.pages; ++i) EXPECT_NE(opened.file->ReadPage(i).record, nullptr);
        PageResult last = opened.file->ReadPage(c.pages - 1);
        EXPECT_EQ(last.record, nullptr);
        // The whole text is compared, so any change to the reader's wording or to the figures it
        // reports has to be made in the table as well.
        EXPECT_EQ(last.status.message(), c.message);
    }
}

TEST(PnmReader, AHeaderClaimingMoreThanTheFileHoldsFailsBeforeAnyAllocation) {
    // 16000 x 16000 (within --max-pixels) over a few bytes: the error comes
    // before the record is made or any memory is reserved.
    TempFolder folder;
    WriteWholeFile(folder.Path("claims.pnm"), "P5 16000 16000 255\n" + std::string(64, '\0'));
    // The budget, the turn and the limits refer to one another by pointer and are declared before
    // the opened file, so they are destroyed after it. With 1 MiB against 256000000 bytes, an
    // attempt to reserve the page could not be met, and the exact message below shows that the
    // length check came first.
    blankpage::page::MemoryBudget budget(1u << 20);  // far less than the page would need
    BudgetTurn turn{&budget, 0};
    DecodeLimits limits;
    limits.memory = &turn;
    OpenResult opened = OpenScanFile(folder.Path("claims.pnm"), limits);
    ASSERT_NE(opened.file, nullptr);
    // Counted after opening, so that blocks held by the open file are not blamed on ReadPage.
    const std::int64_t blocksBefore = platform::testing::LiveBlocks();
    PageResult page = opened.file->ReadPage(0);
    EXPECT_EQ(page.record, nullptr);
    EXPECT_EQ(page.status.message(),
              "the file ends inside the image data (truncated?): a raw PGM image of 16000 x 16000 pixels needs "
              "256000000 bytes after its header, the file holds 64");
    EXPECT_EQ(platform::testing::LiveBlocks(), blocksBefore);
    // A failed read must also leave nothing charged to the budget, or later pages sharing it would
    // have less to draw on.
    EXPECT_EQ(budget.HeldBytes(), 0u);
}
