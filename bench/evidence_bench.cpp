// The cost of the evidence of every verdict.
//   In the process, on A4 pages at 300 dpi: the module's judging of a page
//   (IsBlankPage through an engine, as blankpage hands it the record) beside
//   the host's full analysis of the same page (the gray pixels, the
//   module's kto_analyze_page_tiles over every tile, the evidence made from
//   it), and the settled analysis a text run makes (to the deciding tile,
//   further only when the uncertain rule needs it). Pages: a blank page of
//   noisy paper (gray), a letter on that paper (gray), the letter scanned
//   1-bit. Goal: the full analysis at most 1.5 times the judging.
//   Whole blankpage processes on 100 A4 pages (one 1-bit G4 TIFF; four
//   letters and a blank sheet with dust, repeated): a plain run, --json,
//   --explain DIR, and --report OUT.html. Goal: the report's run at most 2
//   times the plain one.
// BLANKPAGE_BENCH_FOLDER keeps the files in a folder of your choice.
#include "bench_engine.h"
#include "bench_process.h"
#include "bench_support.h"

#include "Enhancements/kto_BlankPage/page_analysis_export.h"
#include "bitmap/record_owner.h"
#include "fixtures/fixture_files.h"
#include "fixtures/page_painter.h"
#include "fixtures/sample_writers.h"
#include "fixtures/scan_pages.h"
#include "host/judge/page_analysis.h"
#include "host/judge/page_evidence.h"
#include "lua_engine/engine.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include <unistd.h>

using namespace blankpage::judge;

namespace {

constexpr std::uint32_t kDpi = 300;
constexpr int kPages = 100;
constexpr int kDistinctPages = 5;  // painted once each, then repeated

// Black text of a letter on a canvas of white paper.
Canvas LetterInk(std::mt19937& random) {
    Canvas canvas(kA4Width, kA4Height, RgbColour{255, 255, 255});
    canvas.DrawText(300, 300, SampleText(random, 60, 80), 4, RgbColour{20, 20, 20});
    return canvas;
}

RecordPtr RecordOf(std::int32_t format, std::uint32_t stride, const std::vector<std::uint8_t>& bytes) {
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(bytes.size()));
    if (pixels == nullptr) std::abort();
    std::memcpy(pixels, bytes.data(), bytes.size());
    auto record = std::make_unique<BitmapData>();
    record->Init(pixels, kA4Width, kA4Height, stride, kDpi, format, 0, nullptr);
    return record;
}

struct Pages {
    RecordPtr blankGray, letterGray, letterBilevel;
    Pages() {
        blankGray = NoisyA4Page(kFormatGray, 1);
        std::mt19937 random(300);
        const Canvas ink = LetterInk(random);
        std::vector<std::uint8_t> gray = NoisyPaper(std::size_t{kA4Width} * kA4Height, 2);
        for (std::uint32_t y = 0; y < kA4Height; ++y)
            for (std::uint32_t x = 0; x < kA4Width; ++x)
                if (ink.At(x, y).r < 128) gray[std::size_t{y} * kA4Width + x] = 20;
        letterGray = RecordOf(kFormatGray, kA4Width, gray);
        // 1 bit per pixel, a set bit white.
        const std::uint32_t stride = (kA4Width + 7) / 8;
        std::vector<std::uint8_t> bits(std::size_t{stride} * kA4Height, 0);
        for (std::uint32_t y = 0; y < kA4Height; ++y)
            for (std::uint32_t x = 0; x < kA4Width; ++x)
                if (ink.At(x, y).r >= 128)
                    bits[std::size_t{y} * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        letterBilevel = RecordOf(kFormatBlackWhite, stride, bits);
    }
};

const Pages& TestPages() {
    static const Pages pages;
    return pages;
}

// The engine's handle gets its own copy: the record is freed with it.
void Judge(benchmark::State& state, const BitmapData& page, bool blank) {
    JudgeEveryIteration(state, new BitmapData(page), blank);
}

void Analyse(benchmark::State& state, const BitmapData& page, AnalysisDepth depth, bool blank) {
    for (auto _ : state) {
        const GrayPixelsOf gray(page);
        PageAnalysis analysis;
        if (gray.Get() == nullptr || !AnalyzeGray(kto_analyze_page_tiles, *gray.Get(), depth, &analysis).ok()) {
            state.SkipWithError("the analysis failed");
            break;
        }
        const PageEvidence evidence = MakeEvidence(analysis);
        if (evidence.blank != blank) state.SkipWithError("unexpected verdict");
        benchmark::DoNotOptimize(evidence.contentTiles);
    }
}

void BM_Judge_NoisyBlankA4(benchmark::State& state) { Judge(state, *TestPages().blankGray, true); }
void BM_Evidence_NoisyBlankA4(benchmark::State& state) {
    Analyse(state, *TestPages().blankGray, AnalysisDepth::AllTiles, true);
}
void BM_SettledEvidence_NoisyBlankA4(benchmark::State& state) {
    Analyse(state, *TestPages().blankGray, AnalysisDepth::Settled, true);
}
void BM_Judge_NoisyLetterA4(benchmark::State& state) { Judge(state, *TestPages().letterGray, false); }
void BM_Evidence_NoisyLetterA4(benchmark::State& state) {
    Analyse(state, *TestPages().letterGray, AnalysisDepth::AllTiles, false);
}
void BM_SettledEvidence_NoisyLetterA4(benchmark::State& state) {
    Analyse(state, *TestPages().letterGray, AnalysisDepth::Settled, false);
}
void BM_Judge_BilevelLetterA4(benchmark::State& state) { Judge(state, *TestPages().letterBilevel, false); }
void BM_Evidence_BilevelLetterA4(benchmark::State& state) {
    Analyse(state, *TestPages().letterBilevel, AnalysisDepth::AllTiles, false);
}
void BM_SettledEvidence_BilevelLetterA4(benchmark::State& state) {
    Analyse(state, *TestPages().letterBilevel, AnalysisDepth::Settled, false);
}

// The files of the whole runs, made once in a temporary folder.
struct RunFiles {
    TempFolder place{"evidence-bench", "BLANKPAGE_BENCH_FOLDER"};
    const std::string folder = place.Path();
    std::string scan;

    RunFiles() {
        std::mt19937 random(100);
        std::vector<TiffPage> distinct;
        for (int i = 0; i < kDistinctPages; ++i)
            distinct.push_back(G4Page(TextScan(random, i != kDistinctPages - 1).Bilevel(kDpi, 128)));
        std::vector<TiffPage> pages;
        for (int i = 0; i < kPages; ++i) pages.push_back(distinct[static_cast<std::size_t>(i % kDistinctPages)]);
        scan = folder + "/scan-g4.tif";
        std::string error;
        RequireMade(WriteTiff(scan, pages, &error), error);
    }
    std::string Output(const std::string& name) const { return folder + "/" + name; }
};

const RunFiles& Files() {
    static const RunFiles files;
    return files;
}

// One blankpage run per iteration, its outputs removed between runs,
// untimed, so that every run writes them anew as a user's run does.
void Blankpage(benchmark::State& state, std::vector<std::string> arguments, const std::vector<std::string>& outputs) {
    arguments.insert(arguments.begin(), "--quiet");
    arguments.push_back(Files().scan);
    for (const std::string& output : outputs) std::filesystem::remove_all(output);
    for (auto _ : state) {
        if (RunProcess(KTO_BLANKPAGE_PATH, arguments) != 0) state.SkipWithError("blankpage failed");
        state.PauseTiming();
        for (const std::string& output : outputs) std::filesystem::remove_all(output);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_PlainRun100(benchmark::State& state) { Blankpage(state, {}, {}); }
void BM_JsonRun100(benchmark::State& state) { Blankpage(state, {"--json"}, {}); }
void BM_ExplainRun100(benchmark::State& state) {
    const std::string pictures = Files().Output("pictures");
    Blankpage(state, {"--explain", pictures}, {pictures});
}
void BM_ReportRun100(benchmark::State& state) {
    const std::string report = Files().Output("report.html");
    Blankpage(state, {"--report", report}, {report, Files().Output("report_files")});
}

}  // namespace

BENCHMARK(BM_Judge_NoisyBlankA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evidence_NoisyBlankA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettledEvidence_NoisyBlankA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Judge_NoisyLetterA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evidence_NoisyLetterA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettledEvidence_NoisyLetterA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Judge_BilevelLetterA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evidence_BilevelLetterA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettledEvidence_BilevelLetterA4)->Unit(benchmark::kMillisecond);

KTO_RATIO_GOAL("BM_Evidence_NoisyBlankA4", "BM_Judge_NoisyBlankA4", 1.5);
KTO_RATIO_GOAL("BM_Evidence_NoisyLetterA4", "BM_Judge_NoisyLetterA4", 1.5);
KTO_RATIO_GOAL("BM_Evidence_BilevelLetterA4", "BM_Judge_BilevelLetterA4", 1.5);
KTO_RATIO("BM_SettledEvidence_NoisyBlankA4", "BM_Judge_NoisyBlankA4");
KTO_RATIO("BM_SettledEvidence_NoisyLetterA4", "BM_Judge_NoisyLetterA4");
KTO_RATIO("BM_SettledEvidence_BilevelLetterA4", "BM_Judge_BilevelLetterA4");

BENCHMARK(BM_PlainRun100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JsonRun100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExplainRun100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportRun100)->Unit(benchmark::kMillisecond)->UseRealTime();

KTO_RATIO_GOAL("BM_ReportRun100/real_time", "BM_PlainRun100/real_time", 2.0);
KTO_RATIO("BM_JsonRun100/real_time", "BM_PlainRun100/real_time");
KTO_RATIO("BM_ExplainRun100/real_time", "BM_PlainRun100/real_time");
