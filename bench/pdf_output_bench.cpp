// The cost of a PDF output against qpdf's own page selection: the pages that
// are not blank of a 200-page scanned PDF of G4 pages (300-dpi A4, every
// fifth page blank), written by blankpage's PDF output document
// (PdfOutputDocument: the pages, and the document parts pruned to them) and
// by qpdf's job, as `qpdf IN --pages IN LIST -- OUT` with the same list,
// both in this process, one after the other in the same run:
//   PdfOutputDocument / qpdf --pages <= 1.5
#include "bench_support.h"

#include "fixtures/fixture_files.h"
#include "fixtures/page_painter.h"
#include "fixtures/pdf_fixtures.h"
#include "fixtures/sample_writers.h"
#include "host/encode/pdf_output_document.h"

#include <benchmark/benchmark.h>
#include <qpdf/QPDFJob.hh>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

constexpr std::uint32_t kDpi = 300;
constexpr int kPages = 200;
constexpr int kDistinctPages = 5;  // painted once each, then repeated; the last one blank

struct OutputBenchFiles {
    TempFolder place{"pdf-output-bench", "BLANKPAGE_BENCH_FOLDER"};
    const std::string folder = place.Path();
    std::string scan;
    std::vector<std::uint32_t> kept;  // 0-based
    std::string keptList;             // 1-based, as qpdf takes it: "1,2,3,4,6,..."

    OutputBenchFiles() {
        std::mt19937 random(72);
        std::vector<SampleImage> bilevel;
        for (int i = 0; i < kDistinctPages; ++i) {
            Canvas canvas(kA4Width, kA4Height, RgbColour{246, 246, 244});
            if (i != kDistinctPages - 1)
                canvas.DrawText(300, 300, SampleText(random, 60, 80), 4, RgbColour{20, 20, 20});
            bilevel.push_back(canvas.Bilevel(kDpi, 128));
        }
        PdfSampleDocument document;
        for (int i = 0; i < kPages; ++i) {
            const std::size_t which = static_cast<std::size_t>(i % kDistinctPages);
            PdfSampleImage image;
            image.data = EncodeFax(bilevel[which], -1);
            image.filter = "/CCITTFaxDecode";
            image.decodeParms = "<< /K -1 /Columns " + std::to_string(kA4Width) + " /Rows " +
                                std::to_string(kA4Height) + " >>";
            image.colourSpace = "/DeviceGray";
            image.width = kA4Width;
            image.height = kA4Height;
            image.bits = 1;
            document.pages.push_back(ScannedDocument(image, kDpi).pages.at(0));
            if (which != kDistinctPages - 1) {
                kept.push_back(static_cast<std::uint32_t>(i));
                keptList += (keptList.empty() ? "" : ",") + std::to_string(i + 1);
            }
        }
        scan = folder + "/scan-g4.pdf";
        std::string error;
        RequireMade(WriteSamplePdf(scan, document, &error), error);
    }
};

const OutputBenchFiles& Files() {
    static const OutputBenchFiles files;
    return files;
}

void BM_PdfOutputDocument(benchmark::State& state) {
    const OutputBenchFiles& files = Files();
    const std::string out = files.folder + "/blankpage.pdf";
    for (auto _ : state) {
        blankpage::encode::PdfOutputDocument document;
        for (std::uint32_t page : files.kept)
            if (!document.AddPdfPage(files.scan, page).ok()) std::abort();
        const blankpage::page::Status written = document.Write(out);
        if (!written.ok()) {
            std::fprintf(stderr, "bench_pdf_output: %s\n", written.message().c_str());
            std::abort();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.kept.size()));
}

void BM_QpdfPages(benchmark::State& state) {
    const OutputBenchFiles& files = Files();
    const std::string out = files.folder + "/qpdf.pdf";
    for (auto _ : state) {
        QPDFJob job;
        const char* argv[] = {"qpdf", files.scan.c_str(), "--pages", files.scan.c_str(), files.keptList.c_str(),
                              "--",   out.c_str(),        nullptr};
        job.initializeFromArgv(argv);
        job.run();
        if (job.getExitCode() != 0) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.kept.size()));
}

}  // namespace

BENCHMARK(BM_PdfOutputDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QpdfPages)->Unit(benchmark::kMillisecond)->UseRealTime();
KTO_RATIO_GOAL("BM_PdfOutputDocument/real_time", "BM_QpdfPages/real_time", 1.5);
