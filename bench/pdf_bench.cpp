// The PDF layer's cost: a 100-page scanned PDF of 300-dpi A4 pages against
// the same page images given as separate files, for JPEG pages (gray, as
// office scanners make them) and G4 pages. The PDF holds the very bytes of
// the separate files (the JPEG files' bytes as DCTDecode streams, the TIFF
// files' G4 strips as CCITTFaxDecode streams), so the ratios are what qpdf,
// the page analysis and the codec set-up add per page.
//   decoding alone, in this process:          PDF / separate files <= 1.3
//   judging, whole blankpage runs:             PDF / separate files <= 1.3
//   against rendering every page with pdftoppm -r 300 -gray (whole process
//   against whole process; with pdftoppm installed): blankpage at least
//   5 times faster, ratio <= 0.2
//   --remove-blank OUT.pdf on the PDF:         at most 10 % more than judging it
#include "bench_process.h"
#include "bench_support.h"

#include "fixtures/fixture_files.h"
#include "fixtures/page_painter.h"
#include "fixtures/pdf_fixtures.h"
#include "fixtures/sample_writers.h"
#include "host/decode/scan_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::decode;

namespace {

constexpr std::uint32_t kDpi = 300;
constexpr int kPages = 100;
constexpr int kDistinctPages = 5;  // painted once each, then repeated

struct PdfBenchFiles {
    TempFolder place{"pdf-bench", "BLANKPAGE_BENCH_FOLDER"};
    const std::string folder = place.Path();
    std::string jpegPdf, g4Pdf;
    std::vector<std::string> jpegFiles, g4Files;

    PdfBenchFiles() {
        std::mt19937 random(72);
        std::vector<SampleImage> gray, bilevel;
        for (int i = 0; i < kDistinctPages; ++i) {
            Canvas canvas(kA4Width, kA4Height, RgbColour{246, 246, 244});
            if (i != kDistinctPages - 1)
                canvas.DrawText(300, 300, SampleText(random, 60, 80), 4, RgbColour{20, 20, 20});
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
            RequireMade(WriteJpeg(jpeg, gray[which], 85, false, &error), error);
            jpegFiles.push_back(jpeg);
            const std::string tiff = folder + "/page" + std::to_string(i + 1) + ".tif";
            RequireMade(WriteTiff(tiff, {G4Page(bilevel[which])}, &error), error);
            g4Files.push_back(tiff);

            jpegDocument.pages.push_back(Page(ReadWholeFile(jpeg), "/DCTDecode", "", 8));
            g4Document.pages.push_back(Page(
                EncodeFax(bilevel[which], -1), "/CCITTFaxDecode",
                "<< /K -1 /Columns " + std::to_string(kA4Width) + " /Rows " + std::to_string(kA4Height) + " >>", 1));
        }
        jpegPdf = folder + "/scan-jpeg.pdf";
        g4Pdf = folder + "/scan-g4.pdf";
        RequireMade(WriteSamplePdf(jpegPdf, jpegDocument, &error), error);
        RequireMade(WriteSamplePdf(g4Pdf, g4Document, &error), error);
    }
    std::string Output(const std::string& name) const { return folder + "/" + name; }

    // A page of the scan: the image over the whole page, an OCR text layer.
    static PdfSamplePage Page(const std::string& data, const char* filter, const std::string& parms, int bits) {
        PdfSampleImage image;
        image.data = data;
        image.filter = filter;
        image.decodeParms = parms;
        image.colourSpace = "/DeviceGray";
        image.width = kA4Width;
        image.height = kA4Height;
        image.bits = bits;
        return ScannedDocument(image, kDpi, "BT 3 Tr /F1 12 Tf 72 760 Td (OCR TEXT LAYER) Tj ET\n").pages.at(0);
    }
};

const PdfBenchFiles& Files() {
    static const PdfBenchFiles files;
    return files;
}

void Require(const PageResult& page) {
    if (page.record != nullptr) return;
    std::fprintf(stderr, "bench_pdf: %s\n", page.status.message().c_str());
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

// One blankpage run per iteration over files, with options before them;
// output (if any) is removed between runs, untimed, so that every run
// writes a new file as a user's run does.
void Blankpage(benchmark::State& state, std::vector<std::string> arguments, const std::vector<std::string>& files,
               const std::string& output = "") {
    arguments.insert(arguments.begin(), "--quiet");
    arguments.insert(arguments.end(), files.begin(), files.end());
    for (auto _ : state) {
        if (RunProcess(KTO_BLANKPAGE_PATH, arguments) != 0) state.SkipWithError("blankpage failed");
        if (output.empty()) continue;
        state.PauseTiming();
        std::remove(output.c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_JudgeJpegPdf(benchmark::State& state) { Blankpage(state, {}, {Files().jpegPdf}); }
void BM_JudgeJpegFiles(benchmark::State& state) { Blankpage(state, {}, Files().jpegFiles); }
void BM_JudgeG4Pdf(benchmark::State& state) { Blankpage(state, {}, {Files().g4Pdf}); }
void BM_JudgeG4Files(benchmark::State& state) { Blankpage(state, {}, Files().g4Files); }
void RemoveBlank(benchmark::State& state, const std::string& input, const std::string& output) {
    std::remove(output.c_str());
    Blankpage(state, {"--remove-blank", output}, {input}, output);
}
void BM_RemoveBlankJpegPdf(benchmark::State& state) {
    RemoveBlank(state, Files().jpegPdf, Files().Output("clean-jpeg.pdf"));
}
void BM_RemoveBlankG4Pdf(benchmark::State& state) { RemoveBlank(state, Files().g4Pdf, Files().Output("clean-g4.pdf")); }

#if defined(KTO_PDFTOPPM_PATH)
// Every page rendered in 8-bit gray at 300 dpi, the images sent to standard
// output (dropped): what judging a PDF's pages from renderings would cost.
void Pdftoppm(benchmark::State& state, const std::string& path) {
    for (auto _ : state)
        if (RunProcess(KTO_PDFTOPPM_PATH, {"-r", "300", "-gray", path}) != 0) state.SkipWithError("pdftoppm failed");
    state.SetItemsProcessed(state.iterations() * kPages);
}
void BM_PdftoppmJpegPdf(benchmark::State& state) { Pdftoppm(state, Files().jpegPdf); }
void BM_PdftoppmG4Pdf(benchmark::State& state) { Pdftoppm(state, Files().g4Pdf); }
#endif

}  // namespace

BENCHMARK(BM_JpegPdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_G4Pdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_G4Files)->Unit(benchmark::kMillisecond)->UseRealTime();

KTO_RATIO_GOAL("BM_JpegPdf/real_time", "BM_JpegFiles/real_time", 1.3);
KTO_RATIO_GOAL("BM_G4Pdf/real_time", "BM_G4Files/real_time", 1.3);

BENCHMARK(BM_JudgeJpegPdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JudgeJpegFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JudgeG4Pdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JudgeG4Files)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveBlankJpegPdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveBlankG4Pdf)->Unit(benchmark::kMillisecond)->UseRealTime();

KTO_RATIO_GOAL("BM_JudgeJpegPdf/real_time", "BM_JudgeJpegFiles/real_time", 1.3);
KTO_RATIO_GOAL("BM_JudgeG4Pdf/real_time", "BM_JudgeG4Files/real_time", 1.3);
KTO_RATIO_GOAL("BM_RemoveBlankJpegPdf/real_time", "BM_JudgeJpegPdf/real_time", 1.1);
KTO_RATIO_GOAL("BM_RemoveBlankG4Pdf/real_time", "BM_JudgeG4Pdf/real_time", 1.1);

#if defined(KTO_PDFTOPPM_PATH)
BENCHMARK(BM_PdftoppmJpegPdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdftoppmG4Pdf)->Unit(benchmark::kMillisecond)->UseRealTime();
KTO_RATIO_GOAL("BM_JudgeJpegPdf/real_time", "BM_PdftoppmJpegPdf/real_time", 0.2);
KTO_RATIO_GOAL("BM_JudgeG4Pdf/real_time", "BM_PdftoppmG4Pdf/real_time", 0.2);
#endif
