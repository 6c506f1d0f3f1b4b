// Page preparation beside the module's judging of the same A4 page at 300
// dpi: a noisy gray page and a noisy 1-bit page (the speed goal: preparing
// costs at most twice the judging), and a scanned blank sheet with punch
// holes, a border and an edge shadow from the labelled set (preparing it,
// beside judging its prepared copy, which the detector scans to the end).
#include "bench_engine.h"
#include "bench_support.h"

#include "fixtures/labelled_set.h"
#include "host/prepare/prepare_page.h"
#include "lua_engine/engine.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdlib>
#include <map>
#include <random>

using namespace blankpage::prepare;

namespace {

// A 1-bit A4 page of white paper with one dark speck in 500 pixels (dust and
// sensor noise), from the module's allocator.
RecordPtr NoisyBlackWhiteA4() {
    const std::uint32_t stride = (kA4Width + 7) / 8;
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(std::size_t{stride} * kA4Height));
    if (pixels == nullptr) std::abort();
    std::mt19937 random(2);
    std::uniform_int_distribution<std::uint32_t> speck(0, 499);
    for (std::uint32_t y = 0; y < kA4Height; ++y)
        for (std::uint32_t x = 0; x < kA4Width; ++x)
            if (speck(random) != 0)
                pixels[std::size_t{y} * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    auto record = std::make_unique<BitmapData>();
    record->Init(pixels, kA4Width, kA4Height, stride, 300, kFormatBlackWhite, 0, nullptr);
    return record;
}

// The labelled set's gray 300-dpi sheets with holes, a border, a shadow.
RecordPtr ScannedSheet(Scene scene) {
    for (const LabelledSheet& sheet : LabelledSet())
        if (sheet.scene == scene && sheet.capture == Capture::Gray && sheet.dpi == 300) {
            std::string error;
            RecordPtr page = MakeSheet(sheet, &error);
            if (!page) std::abort();
            return page;
        }
    std::abort();
}

// The benchmark pages, made once.
const BitmapData& Page(const std::string& name) {
    static std::map<std::string, RecordPtr> pages;
    RecordPtr& page = pages[name];
    if (!page) {
        if (name == "gray")
            page = NoisyA4Page(kFormatGray, 1);
        else if (name == "1-bit")
            page = NoisyBlackWhiteA4();
        else if (name == "holes")
            page = ScannedSheet(Scene::TwoHolePunch);
        else if (name == "border")
            page = ScannedSheet(Scene::Border);
        else
            page = ScannedSheet(Scene::Shadow);
    }
    return *page;
}

void Prepare(benchmark::State& state, const std::string& name) {
    const BitmapData& page = Page(name);
    for (auto _ : state) {
        PrepareReport report;
        RecordPtr copy = PreparePage(page, DefaultPrepareSteps(), &report);
        if (!report.status.ok()) state.SkipWithError(report.status.message().c_str());
        benchmark::DoNotOptimize(copy.get());
    }
}

// IsBlankPage on a copy of record, as the engine hands a page over.
void Judge(benchmark::State& state, const BitmapData& record, bool expectBlank) {
    JudgeEveryIteration(state, new BitmapData(record), expectBlank);
}

void JudgeOriginal(benchmark::State& state, const std::string& name) { Judge(state, Page(name), true); }

void JudgePrepared(benchmark::State& state, const std::string& name) {
    PrepareReport report;
    const RecordPtr copy = PreparePage(Page(name), DefaultPrepareSteps(), &report);
    if (!copy) {
        state.SkipWithError("the sheet should need preparing");
        return;
    }
    Judge(state, *copy, true);
}

void BM_Prepare_NoisyA4Gray(benchmark::State& state) { Prepare(state, "gray"); }
void BM_Judge_NoisyA4Gray(benchmark::State& state) { JudgeOriginal(state, "gray"); }
void BM_Prepare_NoisyA4BlackWhite(benchmark::State& state) { Prepare(state, "1-bit"); }
void BM_Judge_NoisyA4BlackWhite(benchmark::State& state) { JudgeOriginal(state, "1-bit"); }
void BM_Prepare_SheetWithHoles(benchmark::State& state) { Prepare(state, "holes"); }
void BM_JudgePrepared_SheetWithHoles(benchmark::State& state) { JudgePrepared(state, "holes"); }
void BM_Prepare_SheetWithBorder(benchmark::State& state) { Prepare(state, "border"); }
void BM_JudgePrepared_SheetWithBorder(benchmark::State& state) { JudgePrepared(state, "border"); }
void BM_Prepare_SheetWithShadow(benchmark::State& state) { Prepare(state, "shadow"); }
void BM_JudgePrepared_SheetWithShadow(benchmark::State& state) { JudgePrepared(state, "shadow"); }

}  // namespace

BENCHMARK(BM_Prepare_NoisyA4Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Judge_NoisyA4Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prepare_NoisyA4BlackWhite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Judge_NoisyA4BlackWhite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prepare_SheetWithHoles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgePrepared_SheetWithHoles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prepare_SheetWithBorder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgePrepared_SheetWithBorder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prepare_SheetWithShadow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgePrepared_SheetWithShadow)->Unit(benchmark::kMillisecond);

KTO_RATIO_GOAL("BM_Prepare_NoisyA4Gray", "BM_Judge_NoisyA4Gray", 2.0);
KTO_RATIO_GOAL("BM_Prepare_NoisyA4BlackWhite", "BM_Judge_NoisyA4BlackWhite", 2.0);
KTO_RATIO("BM_Prepare_SheetWithHoles", "BM_JudgePrepared_SheetWithHoles");
KTO_RATIO("BM_Prepare_SheetWithBorder", "BM_JudgePrepared_SheetWithBorder");
KTO_RATIO("BM_Prepare_SheetWithShadow", "BM_JudgePrepared_SheetWithShadow");
