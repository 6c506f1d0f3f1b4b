// The PDF layer's cost: decoding every page of a 100-page scanned PDF of
// 300-dpi A4 pages against decoding the same page images given as separate
// files, for JPEG pages (gray, as office scanners make them) and G4 pages.
// The PDF holds the very bytes of the separate files (the JPEG files' bytes
// as DCTDecode streams, the TIFF files' G4 strips as CCITTFaxDecode
// streams), so the ratio is what qpdf, the page analysis and the codec
// set-up add per page.
//   goal: PDF / separate files <= 1.3 for both
#include "bench_support.h"

#include "host/decode/scan_file.h"
#include "host/tools/page_painter.h"
#include "host/tools/pdf_sample_writer.h"
#include "host/tools/sample_writers.h"

#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

namespace {

constexpr std::uint32_t kDpi = 300;
constexpr int kPages = 100;
constexpr int kDistinctPages = 5;  // painted once each, then repeated

struct PdfBenchFiles {
    std::string folder;
    std::string jpegPdf, g4Pdf;
    std::vector<std::string> jpegFiles, g4Files;

    PdfBenchFiles() {
        char pattern[] = "/tmp/blankpage-pdf-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        std::mt19937 random(72);
        std::vector<SampleImage> gray, bilevel;
        for (int i = 0; i < kDistinctPages; ++i) {
            Canvas canvas(kA4Width, kA4Height, RgbColour{246, 246, 244});
            if (i != kDistinctPages - 1) canvas.DrawText(300, 300, SampleText(random, 60, 80), 4, RgbColour{20, 20, 20});
            canvas.AddPaperGrain(random, 0.05, 5);
            canvas.AddDust(random, 40, 3, RgbColour{0, 0, 0});
            gray.push_back(canvas.Gray(kDpi));
            bilevel.push_back(canvas.Bilevel(kDpi, 128));
        }
        PdfSampleDocument jpegDocument, g4Document;
        std::string error;
        for (int i = 0; i < kPages; ++i) {
            const std::size_t which = static_cast<std::size_t>(i % kDistinctPages);
            const std::string jpeg = folder + "/page" + std::to_string(i + 1) + ".jpg";
            Check(WriteJpeg(jpeg, gray[which], 85, false, &error), error);
            jpegFiles.push_back(jpeg);
            TiffPage page;
            page.image = bilevel[which];
            page.photometric = PHOTOMETRIC_MINISWHITE;
            page.compression = COMPRESSION_CCITTFAX4;
            const std::string tiff = folder + "/page" + std::to_string(i + 1) + ".tif";
            Check(WriteTiff(tiff, {page}, &error), error);
            g4Files.push_back(tiff);

            jpegDocument.pages.push_back(Page(ReadBytes(jpeg), "/DCTDecode", "", 8));
            g4Document.pages.push_back(Page(
                EncodeFax(bilevel[which], -1), "/CCITTFaxDecode",
                "<< /K -1 /Columns " + std::to_string(kA4Width) + " /Rows " + std::to_string(kA4Height) + " >>", 1));
        }
        jpegPdf = folder + "/scan-jpeg.pdf";
        g4Pdf = folder + "/scan-g4.pdf";
        Check(WriteSamplePdf(jpegPdf, jpegDocument, &error), error);
        Check(WriteSamplePdf(g4Pdf, g4Document, &error), error);
    }
    ~PdfBenchFiles() { std::system(("rm -rf '" + folder + "'").c_str()); }

    static PdfSamplePage Page(const std::string& data, const char* filter, const std::string& parms, int bits) {
        PdfSampleImage image;
        image.data = data;
        image.filter = filter;
        image.decodeParms = parms;
        image.colourSpace = "/DeviceGray";
        image.width = kA4Width;
        image.height = kA4Height;
        image.bits = bits;
        PdfSamplePage page;
        page.widthPoints = kA4Width * 72.0 / kDpi;
        page.heightPoints = kA4Height * 72.0 / kDpi;
        page.images.push_back(image);
        page.content = ScannedPageContent(page.widthPoints, page.heightPoints) +
                       "BT 3 Tr /F1 12 Tf 72 760 Td (OCR TEXT LAYER) Tj ET\n";
        return page;
    }
    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    static void Check(bool ok, const std::string& error) {
        if (ok) return;
        std::fprintf(stderr, "bench_pdf: %s\n", error.c_str());
        std::abort();
    }
};

const PdfBenchFiles& Files() {
    static const PdfBenchFiles files;
    return files;
}

void Require(const PageResult& page) {
    if (page.record != nullptr) return;
    std::fprintf(stderr, "bench_pdf: %s\n", page.error.c_str());
    std::abort();
}

// Every page of one PDF: opened once, as a decode worker does.
void DecodePdf(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        OpenResult opened = OpenScanFile(path, DecodeLimits{});
        if (opened.file == nullptr) std::abort();
        for (std::uint32_t i = 0; i < opened.file->PageCount(); ++i) {
            PageResult page = opened.file->ReadPage(i);
            Require(page);
            benchmark::DoNotOptimize(page.record->pixels);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPages);
}

void DecodeFiles(benchmark::State& state, const std::vector<std::string>& paths) {
    for (auto _ : state) {
        for (const std::string& path : paths) {
            OpenResult opened = OpenScanFile(path, DecodeLimits{});
            if (opened.file == nullptr) std::abort();
            PageResult page = opened.file->ReadPage(0);
            Require(page);
            benchmark::DoNotOptimize(page.record->pixels);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_JpegPdf(benchmark::State& state) { DecodePdf(state, Files().jpegPdf); }
void BM_JpegFiles(benchmark::State& state) { DecodeFiles(state, Files().jpegFiles); }
void BM_G4Pdf(benchmark::State& state) { DecodePdf(state, Files().g4Pdf); }
void BM_G4Files(benchmark::State& state) { DecodeFiles(state, Files().g4Files); }

}  // namespace

BENCHMARK(BM_JpegPdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_G4Pdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_G4Files)->Unit(benchmark::kMillisecond)->UseRealTime();

KTO_RATIO_GOAL("BM_JpegPdf/real_time", "BM_JpegFiles/real_time", 1.3);
KTO_RATIO_GOAL("BM_G4Pdf/real_time", "BM_G4Files/real_time", 1.3);
