// The detector and the IsBlankPage command on A4 pages, beside a memcpy of
// the page and plain whole-page histograms.
#include "bench_support.h"

#include "Enhancements/kto_BlankPage/blank_page_detector.h"
#include "Enhancements/kto_BlankPage/plugin_entry.h"
#include "engine/engine.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstring>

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

// An engine whose CallBack does nothing, with the module registered.
Engine& QuietEngine() {
    static Engine* engine = [] {
        auto* created = new Engine;
        register_in_engine(created->State());
        created->Run("function CallBack(message) end");
        return created;
    }();
    return *engine;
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
    Engine& engine = QuietEngine();
    BitmapData* record = new BitmapData;
    const std::uint32_t stride = format == kFormatRgb ? 3 * kA4Width : kA4Width;
    const std::vector<std::uint8_t> bytes = NoisyPaper(std::size_t{stride} * kA4Height);
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(bytes.size()));
    std::memcpy(pixels, bytes.data(), bytes.size());
    record->Init(pixels, kA4Width, kA4Height, stride, 300, format, 0, nullptr);
    engine.SetHandle("page", record);
    lua_State* L = engine.State();
    lua_getglobal(L, "IsBlankPage");
    const int function = lua_gettop(L);
    for (auto _ : state) {
        lua_pushvalue(L, function);
        lua_getglobal(L, "page");
        lua_call(L, 1, 1);
        if (!lua_toboolean(L, -1)) state.SkipWithError("the page should be blank");
        lua_pop(L, 1);
    }
    lua_settop(L, function - 1);
}

void BM_IsBlankPage_GrayA4(benchmark::State& state) { IsBlankPageOn(state, kFormatGray); }
void BM_IsBlankPage_RgbA4(benchmark::State& state) { IsBlankPageOn(state, kFormatRgb); }

}  // namespace

BENCHMARK(BM_Memcpy8BitPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramOneTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramFourTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectBlankPage_NoisyA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectBlankPage_WhiteA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsBlankPage_GrayA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsBlankPage_RgbA4)->Unit(benchmark::kMillisecond);

KTO_RATIO_GOAL("BM_DetectBlankPage_NoisyA4", "BM_HistogramFourTables", 1.5);
KTO_RATIO_GOAL("BM_DetectBlankPage_WhiteA4", "BM_Memcpy8BitPage", 2.0);
KTO_RATIO("BM_HistogramOneTable", "BM_HistogramFourTables");
KTO_RATIO("BM_IsBlankPage_GrayA4", "BM_DetectBlankPage_NoisyA4");
