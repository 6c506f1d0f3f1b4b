// The library adapters of host/codec: each call's messages reach the sink
// it was given and no other, on whatever thread; a libjpeg or libpng step
// that fails returns to its caller, and every step after it fails too.
#include "fixtures/variant_catalog.h"
#include "host/codec/jpeg_adapter.h"
#include "host/codec/leptonica_adapter.h"
#include "host/codec/png_adapter.h"
#include "host/codec/tiff_adapter.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <jerror.h>

#include <cstdio>
#include <thread>
#include <vector>

using namespace blankpage::codec;

namespace {

// An uncompressed 8-bit gray TIFF of width x rows in memory, written
// through the adapter; its sink must stay quiet.
MemoryTiff GrayTiff(std::uint32_t width, std::uint32_t rows) {
    MemoryTiff memory;
    TiffMessages messages;
    TiffHandle tif = OpenTiff(memory, "w", messages);
    EXPECT_TRUE(tif);
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rows);
    std::vector<std::uint8_t> row(width, 200);
    for (std::uint32_t y = 0; y < rows; ++y) EXPECT_EQ(TIFFWriteScanline(tif.get(), row.data(), y, 0), 1);
    tif.Close();
    EXPECT_EQ(messages.firstError, "");
    return memory;
}

std::string Bytes(const std::string& path) { return ReadWholeFile(path); }

// The steps of a whole decode through jpeg (ReadFrom, ReadHeader, Start,
// a ReadRow for each row, Finish): how many succeeded before the first
// that failed, or all of them.
int DecodeSteps(JpegDecoder& jpeg, const std::string& bytes) {
    int done = 0;
    if (!jpeg.ReadFrom(bytes)) return done;
    ++done;
    if (!jpeg.ReadHeader()) return done;
    ++done;
    if (!jpeg.Start()) return done;
    ++done;
    std::vector<std::uint8_t> row(std::size_t{jpeg.Decompressor().output_width} * 3);
    while (jpeg.Decompressor().output_scanline < jpeg.Decompressor().output_height) {
        if (!jpeg.ReadRow(row.data())) return done;
        ++done;
    }
    if (!jpeg.Finish()) return done;
    return done + 1;
}

}  // namespace

TEST(TiffAdapter, EachHandleReportsToItsOwnSinkOnEveryThread) {
    const MemoryTiff written = GrayTiff(16, 8);
    // Each thread asks its own handles for rows that are not there (libtiff
    // names the row in its error) and for rows that are (no report at all).
    auto work = [&](int thread, std::vector<std::string>* failures) {
        for (int i = 0; i < 40; ++i) {
            MemoryTiff memory;
            memory.bytes = written.bytes;
            TiffMessages messages;
            TiffHandle tif = OpenTiff(memory, "rm", messages);
            if (!tif) {
                failures->push_back("cannot open: " + messages.firstError);
                continue;
            }
            std::vector<std::uint8_t> row(16);
            const std::uint32_t missing = 1000 + 100 * static_cast<std::uint32_t>(thread) + i;
            if (i % 2 == 0) {
                if (TIFFReadScanline(tif.get(), row.data(), missing, 0) >= 0) failures->push_back("row read");
                if (messages.firstError.find(std::to_string(missing) + ": Row out of range") == std::string::npos)
                    failures->push_back("row " + std::to_string(missing) + ": " + messages.firstError);
            } else {
                if (TIFFReadScanline(tif.get(), row.data(), 3, 0) != 1 || row[0] != 200) failures->push_back("row 3");
                if (!messages.firstError.empty()) failures->push_back("a report of another: " + messages.firstError);
            }
        }
    };
    std::vector<std::vector<std::string>> failures(6);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) threads.emplace_back(work, t, &failures[static_cast<std::size_t>(t)]);
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<std::string>& ofThread : failures)
        for (const std::string& failure : ofThread) ADD_FAILURE() << failure;
}

TEST(TiffAdapter, ReportsLoseTheFileNameTheLinesCarryAlready) {
    TiffReport report;
    report.module = "scan.tif";
    report.fileName = "scan.tif";
    report.text = "scan.tif: Cannot read TIFF header";
    EXPECT_EQ(report.Plain(), "Cannot read TIFF header");
    EXPECT_EQ(report.Qualified(), "Cannot read TIFF header");
    report.module = "TIFFReadDirectory";
    EXPECT_EQ(report.Qualified(), "TIFFReadDirectory: Cannot read TIFF header");
    report.fileName = nullptr;
    EXPECT_EQ(report.Qualified(), "TIFFReadDirectory: scan.tif: Cannot read TIFF header");
}

TEST(JpegAdapter, AFailedStepReturnsAndTheStepsAfterItFail) {
    TempFolder folder;
    const Variant& variant = FindVariant("jpeg-rgb");
    constexpr int kRows = 256;
    std::string error;
    // Random samples: the image data is most of the file.
    ASSERT_TRUE(WriteVariant(variant, {RandomPage(variant, 256, kRows, 3)}, folder.Path("page.jpg"), &error)) << error;
    const std::string whole = Bytes(folder.Path("page.jpg"));
    ASSERT_GT(whole.size(), 20000u);
    constexpr int kAllSteps = 4 + kRows;
    struct Case {
        const char* what;
        std::size_t keep;  // bytes of the file
        JpegWarningRule rule;
        int steps;  // that succeed: kAllSteps, 1 (the header fails), 3 or more (a row fails)
    };
    const Case cases[] = {
        {"the whole file", whole.size(), JpegWarningRule::JpegFile, kAllSteps},
        {"cut in the header", 20, JpegWarningRule::JpegFile, 1},
        {"cut in the image data", whole.size() / 2, JpegWarningRule::JpegFile, 3},
        {"cut in the image data, for the PDF", whole.size() / 2, JpegWarningRule::PdfData, 3},
        // No rule: libjpeg fills what is missing and warns, and the decode goes on.
        {"cut in the image data, no rule", whole.size() / 2, JpegWarningRule::None, kAllSteps},
    };
    for (const Case& c : cases) {
        const std::string bytes = whole.substr(0, c.keep);
        JpegMessages messages;
        JpegDecoder jpeg(messages, c.rule);
        const int steps = DecodeSteps(jpeg, bytes);
        if (c.steps == kAllSteps) {
            EXPECT_EQ(steps, kAllSteps) << c.what << ": " << messages.text;
            EXPECT_EQ(messages.text, "") << c.what;
            continue;
        }
        if (c.steps == 1)
            EXPECT_EQ(steps, 1) << c.what;
        else
            EXPECT_TRUE(steps >= c.steps && steps < kAllSteps) << c.what << ": " << steps;
        EXPECT_EQ(messages.code, JWRN_JPEG_EOF) << c.what << ": " << messages.text;
        EXPECT_TRUE(messages.warning) << c.what;
        const std::string first = messages.text;
        EXPECT_FALSE(jpeg.ReadHeader()) << c.what;
        EXPECT_FALSE(jpeg.Finish()) << c.what;
        EXPECT_EQ(messages.text, first) << c.what;
    }
}

TEST(PngAdapter, AFileCutShortFailsItsRowAndSaysTheInputEnded) {
    TempFolder folder;
    const Variant& variant = FindVariant("png-gray8");
    std::string error;
    ASSERT_TRUE(WriteVariant(variant, {RandomPage(variant, 64, 64, 7)}, folder.Path("page.png"), &error)) << error;
    const std::string whole = Bytes(folder.Path("page.png"));
    for (const std::size_t keep : {whole.size(), whole.size() / 2}) {
        WriteWholeFile(folder.Path("cut.png"), whole.substr(0, keep));
        std::FILE* file = std::fopen(folder.Path("cut.png").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        PngMessages messages;
        bool rowsRead = true;
        {
            PngDecoder png(file, messages);
            ASSERT_TRUE(png.Created());
            int passes = 0;
            ASSERT_TRUE(png.ReadInfo());
            ASSERT_TRUE(png.SetRowForm(PngRowForm::EightBitSamples, &passes));
            std::vector<std::uint8_t> row(64);
            for (int y = 0; y < 64 && rowsRead; ++y) rowsRead = png.ReadRow(row.data());
            if (keep == whole.size()) {
                EXPECT_TRUE(rowsRead && png.ReadEnd()) << messages.error;
                EXPECT_EQ(messages.error, "");
            } else {
                EXPECT_FALSE(rowsRead);
                EXPECT_TRUE(png.InputEnded());
                EXPECT_EQ(messages.error, "Read Error");
                EXPECT_FALSE(png.ReadEnd());
            }
        }
        std::fclose(file);
    }
}

TEST(LeptonicaAdapter, MessagesGoToTheInnermostScopeOfTheirThread) {
    setMsgSeverity(L_SEVERITY_WARNING);  // whatever LEPT_MSG_SEVERITY says: errors are reported
    LeptonicaMessages outer;
    {
        LeptonicaMessages inner;
        EXPECT_EQ(NewMask(0, 10), nullptr);
        EXPECT_NE(inner.Failure("no mask"), "no mask");
        EXPECT_EQ(inner.Failure("no mask"), "no mask");  // the message is forgotten once told
    }
    std::string other;
    std::thread thread([&] {
        LeptonicaMessages messages;
        EXPECT_EQ(NewMask(10, 0), nullptr);
        other = messages.Failure("no mask");
    });
    thread.join();
    EXPECT_NE(other, "no mask");
    EXPECT_EQ(outer.Failure("no mask"), "no mask");  // neither the inner scope's nor the other thread's
    EXPECT_EQ(NewMask(0, 0), nullptr);
    EXPECT_NE(outer.Failure("no mask"), "no mask");
}
