// toGray of A4 pages in each converted format, beside memcpy baselines and
// OpenCV's cvtColor.
#include "bench_support.h"

#include "bitmap/gray_conversion.h"
#include "lua_engine/engine.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#ifdef KTO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cstring>
#include <memory>

namespace {

// One gray page in bytes as well, at one byte per pixel; the braces make the multiplication run in
// std::size_t.
constexpr std::size_t kPagePixels = std::size_t{kA4Width} * kA4Height;

// The fixed second argument gives the toGray and OpenCV benchmarks the same RGB page.
RecordPtr MakePage(std::int32_t format) { return NoisyA4Page(format, 7); }

void BM_Memcpy8BitPage(benchmark::State& state) { MemcpyBaseline(state, kPagePixels); }
// Three bytes per pixel, as many as an RGB page holds.
void BM_Memcpy24BitPage(benchmark::State& state) { MemcpyBaseline(state, 3 * kPagePixels); }

// Engine and page are made before the loop and stay untimed; each timed pass includes freeing the
// gray record, which RecordPtr owns.
void ToGray(benchmark::State& state, std::int32_t format) {
    Engine engine;
    const RecordPtr page = MakePage(format);
    for (auto _ : state) {
        RecordPtr gray(toGray(engine.State(), page.get()));
        if (gray == nullptr) state.SkipWithError("toGray failed");
        benchmark::DoNotOptimize(gray.get());
    }
}

void BM_ToGray_RgbA4(benchmark::State& state) { ToGray(state, kFormatRgb); }
void BM_ToGray_IndexedA4(benchmark::State& state) { ToGray(state, kFormatIndexed); }
void BM_ToGray_BlackWhiteA4(benchmark::State& state) { ToGray(state, kFormatBlackWhite); }

#ifdef KTO_HAVE_OPENCV
void BM_OpenCV_CvtColorRgbToGray(benchmark::State& state) {
    // One thread, so that the time does not depend on the number of cores.
    cv::setNumThreads(1);
    const RecordPtr page = MakePage(kFormatRgb);
    // Wraps the page's pixels without copying, so page must outlive it; with no step given, rows
    // are taken as packed, 3 * kA4Width bytes each.
    const cv::Mat source(kA4Height, kA4Width, CV_8UC3, page->pixels);
    // Kept across iterations: cvtColor allocates it once, then reuses it.
    cv::Mat gray;
    for (auto _ : state) {
        cv::cvtColor(source, gray, cv::COLOR_RGB2GRAY);
        benchmark::DoNotOptimize(gray.data);
    }
}
BENCHMARK(BM_OpenCV_CvtColorRgbToGray)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_Memcpy8BitPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy24BitPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToGray_RgbA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToGray_IndexedA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToGray_BlackWhiteA4)->Unit(benchmark::kMillisecond);

// Goal: toGray takes no longer than cvtColor.
KTO_RATIO_GOAL("BM_ToGray_RgbA4", "BM_OpenCV_CvtColorRgbToGray", 1.0);
KTO_RATIO("BM_ToGray_RgbA4", "BM_Memcpy24BitPage");
KTO_RATIO("BM_ToGray_IndexedA4", "BM_Memcpy8BitPage");
KTO_RATIO("BM_ToGray_BlackWhiteA4", "BM_Memcpy8BitPage");
