// The detector and the IsBlankPage command on A4 pages, beside a memcpy of
// the page and plain whole-page histograms; and the command on A4 pages at
// 600 dpi beside the same pixels as four 300-dpi pages, at 1, 8 and 24 bits,
// so that the cost per pixel of a large page shows.
#include "bench_engine.h"
#include "bench_support.h"

#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "lua_engine/engine.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <sys/resource.h>

namespace {

constexpr std::size_t kPageBytes = std::size_t{kA4Width} * kA4Height;

const std::vector<std::uint8_t>& NoisyPage() {
    static const std::vector<std::uint8_t> page = NoisyPaper(kPageBytes);
    return page;
}

const std::vector<std::uint8_t>& WhitePage() {
    static const std::vector<std::uint8_t> page(kPageBytes, 255);
    return page;
}

void BM_Memcpy8BitPage(benchmark::State& state) {
    std::vector<std::uint8_t> target(kPageBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), NoisyPage().data(), kPageBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

void BM_HistogramOneTable(benchmark::State& state) {
    const std::uint8_t* pixels = NoisyPage().data();
    for (auto _ : state) {
        std::uint32_t counts[256] = {};
        for (std::size_t i = 0; i < kPageBytes; ++i) ++counts[pixels[i]];
        benchmark::DoNotOptimize(counts);
    }
}

void BM_HistogramFourTables(benchmark::State& state) {
    const std::uint8_t* pixels = NoisyPage().data();
    for (auto _ : state) {
        std::uint32_t counts[4][256] = {};
        for (std::size_t i = 0; i + 8 <= kPageBytes; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, pixels + i, 8);
            ++counts[0][word & 0xFF];
            ++counts[1][(word >> 8) & 0xFF];
            ++counts[2][(word >> 16) & 0xFF];
            ++counts[3][(word >> 24) & 0xFF];
            ++counts[0][(word >> 32) & 0xFF];
            ++counts[1][(word >> 40) & 0xFF];
            ++counts[2][(word >> 48) & 0xFF];
            ++counts[3][word >> 56];
        }
        benchmark::DoNotOptimize(counts);
    }
}

void DetectPage(benchmark::State& state, const std::vector<std::uint8_t>& page) {
    lua_State* L = QuietEngine().State();
    for (auto _ : state) {
        const bool blank = DetectBlankPage(L, page.data(), kA4Width, kA4Height, kA4Width, 300);
        if (!blank) state.SkipWithError("the page should be blank");
        benchmark::DoNotOptimize(blank);
    }
}

void BM_DetectBlankPage_NoisyA4(benchmark::State& state) { DetectPage(state, NoisyPage()); }
void BM_DetectBlankPage_WhiteA4(benchmark::State& state) { DetectPage(state, WhitePage()); }

void IsBlankPageOn(benchmark::State& state, std::int32_t format) {
    BitmapData* record = new BitmapData;
    const std::uint32_t stride = format == kFormatRgb ? 3 * kA4Width : kA4Width;
    const std::vector<std::uint8_t> bytes = NoisyPaper(std::size_t{stride} * kA4Height);
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(bytes.size()));
    std::memcpy(pixels, bytes.data(), bytes.size());
    record->Init(pixels, kA4Width, kA4Height, stride, 300, format, 0, nullptr);
    JudgeEveryIteration(state, record, true);
}

void BM_IsBlankPage_GrayA4(benchmark::State& state) { IsBlankPageOn(state, kFormatGray); }
void BM_IsBlankPage_RgbA4(benchmark::State& state) { IsBlankPageOn(state, kFormatRgb); }

// The process's minor page faults so far (getrusage).
long MinorPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A blank A4 page scanned at dpi (300 or 600), from the module's allocator:
// noisy paper for gray and RGB, white with a few black specks for 1-bit.
BitmapData* BlankA4At(std::int32_t format, std::uint32_t dpi, std::uint32_t seed) {
    const std::uint32_t width = kA4Width * dpi / 300;
    const std::uint32_t height = kA4Height * dpi / 300;
    BitmapData probe;
    probe.format = format;
    probe.width = width;
    const auto stride = static_cast<std::uint32_t>(probe.RowBytes());
    const std::size_t bytes = std::size_t{stride} * height;
    std::vector<std::uint8_t> pixels;
    if (format == kFormatBlackWhite) {
        pixels.assign(bytes, 0xFF);  // a set bit is white
        std::mt19937 random(seed);
        for (std::size_t speck = 0; speck < bytes / 4096; ++speck) pixels[random() % bytes] &= 0x7F;
    } else {
        pixels = NoisyPaper(bytes, seed);
    }
    auto* block = static_cast<std::uint8_t*>(AllocBuffer(bytes));
    if (block == nullptr) std::abort();
    std::memcpy(block, pixels.data(), bytes);
    auto* record = new BitmapData;
    record->Init(block, width, height, stride, dpi, format, 0, nullptr);
    return record;
}

// Each iteration judges the same number of pixels: four 300-dpi pages, or
// one 600-dpi page (four distinct pages, so that both read as many bytes).
void JudgeA4Pixels(benchmark::State& state, std::int32_t format, std::uint32_t dpi) {
    Engine& engine = QuietEngine();
    const int pages = dpi == 300 ? 4 : 1;
    std::string list;
    for (int i = 0; i < pages; ++i) {
        const std::string name = "dpiPage" + std::to_string(i);
        engine.SetHandle(name.c_str(), BlankA4At(format, dpi, static_cast<std::uint32_t>(i + 1)));
        list += (list.empty() ? "" : ", ") + name;
    }
    engine.Run("dpiPages = {" + list +
               "}\n"
               "function JudgeDpiPages() for _, page in ipairs(dpiPages) do "
               "if not IsBlankPage(page) then return false end end return true end");
    lua_State* L = engine.State();
    const long faultsBefore = MinorPageFaults();
    for (auto _ : state) {
        lua_getglobal(L, "JudgeDpiPages");
        lua_call(L, 0, 1);
        if (!lua_toboolean(L, -1)) state.SkipWithError("the pages should be blank");
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kA4Width} * kA4Height * 4);  // pixels
    // Fresh memory costs a page fault per page touched: shown per iteration.
    state.counters["page_faults"] =
        benchmark::Counter(static_cast<double>(MinorPageFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
    engine.Run("dpiPages = nil " + [&] {
        std::string clear;
        for (int i = 0; i < pages; ++i) clear += "dpiPage" + std::to_string(i) + " = nil ";
        return clear;
    }() + "collectgarbage()");
}

void BM_JudgePixels1Bit300Dpi(benchmark::State& state) { JudgeA4Pixels(state, kFormatBlackWhite, 300); }
void BM_JudgePixels1Bit600Dpi(benchmark::State& state) { JudgeA4Pixels(state, kFormatBlackWhite, 600); }
void BM_JudgePixels8Bit300Dpi(benchmark::State& state) { JudgeA4Pixels(state, kFormatGray, 300); }
void BM_JudgePixels8Bit600Dpi(benchmark::State& state) { JudgeA4Pixels(state, kFormatGray, 600); }
void BM_JudgePixels24Bit300Dpi(benchmark::State& state) { JudgeA4Pixels(state, kFormatRgb, 300); }
void BM_JudgePixels24Bit600Dpi(benchmark::State& state) { JudgeA4Pixels(state, kFormatRgb, 600); }

}  // namespace

BENCHMARK(BM_Memcpy8BitPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramOneTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramFourTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectBlankPage_NoisyA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectBlankPage_WhiteA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsBlankPage_GrayA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsBlankPage_RgbA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgePixels1Bit300Dpi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgePixels1Bit600Dpi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgePixels8Bit300Dpi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgePixels8Bit600Dpi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgePixels24Bit300Dpi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgePixels24Bit600Dpi)->Unit(benchmark::kMillisecond);

// Goal: the scan of a noisy blank page, where every tile is read, costs at
// most half a plain four-table histogram of the same page.
KTO_RATIO_GOAL("BM_DetectBlankPage_NoisyA4", "BM_HistogramFourTables", 0.5);
KTO_RATIO_GOAL("BM_DetectBlankPage_WhiteA4", "BM_Memcpy8BitPage", 2.0);
KTO_RATIO("BM_HistogramOneTable", "BM_HistogramFourTables");
KTO_RATIO("BM_IsBlankPage_GrayA4", "BM_DetectBlankPage_NoisyA4");
// Goal: a 600-dpi page costs at most 1.25 times per pixel what a 300-dpi
// page costs (both sides judge the same number of pixels).
KTO_RATIO_GOAL("BM_JudgePixels1Bit600Dpi", "BM_JudgePixels1Bit300Dpi", 1.25);
KTO_RATIO_GOAL("BM_JudgePixels8Bit600Dpi", "BM_JudgePixels8Bit300Dpi", 1.25);
KTO_RATIO_GOAL("BM_JudgePixels24Bit600Dpi", "BM_JudgePixels24Bit300Dpi", 1.25);
