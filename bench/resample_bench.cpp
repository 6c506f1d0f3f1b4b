// The resizes and toRGB on A4 300-dpi pages (2480 x 3508), beside their peers
// in the same run: OpenCV's resize (nearest, linear) and Leptonica's
// pixScaleBySampling and pixScale, the plain per-pixel double bilinear
// (SampleBilinear through the readers, pixel by pixel), and a memcpy of the
// bytes toRGB writes. Every operation, ours and the peers', makes a new
// output image per call.
#include "bench_support.h"

#include "imageops/resampling.h"
#include "imageops/rgb_conversion.h"
#include "lua_engine/engine.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#ifdef KTO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef KTO_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

#include <cstring>
#include <memory>

namespace {

// The A4 sides 2480 and 3508 are both even, so these halves are exact: 1240 x 1754, a quarter of
// the page's pixels.
constexpr std::uint32_t kHalfWidth = kA4Width / 2, kHalfHeight = kA4Height / 2;
// 4960 x 7016, four times the page's pixels; at 3 bytes a pixel one result holds 104,398,080 bytes
// before any row padding, so allocation weighs in these timings too.
constexpr std::uint32_t kDoubleWidth = kA4Width * 2, kDoubleHeight = kA4Height * 2;
// 70 %: a ratio that no size divides evenly, so every peer really interpolates
// (at exactly half size OpenCV's linear resize averages 2 x 2 blocks instead).
constexpr std::uint32_t kShrinkWidth = kA4Width * 7 / 10, kShrinkHeight = kA4Height * 7 / 10;
// The width is widened before the multiplication. The product is 8,699,840 pixels, so three bytes
// for each make the 26,099,520 bytes of the memcpy baseline.
constexpr std::size_t kPagePixels = std::size_t{kA4Width} * kA4Height;

// The resizes, toRGB and the peers all get their page here with the same second argument, so two
// runs compared at one format ask for the same page.
RecordPtr MakePage(std::int32_t format) { return NoisyA4Page(format, 11); }

using Resize = BitmapData* (*)(const BitmapData*, std::uint32_t, std::uint32_t);

// Shared body of the resize benchmarks. The page is made once before the loop and stays out of the
// timing; what is timed is the resize call plus the release of its result.
void RunResize(benchmark::State& state, Resize resize, std::int32_t format, std::uint32_t width, std::uint32_t height) {
    const RecordPtr page = MakePage(format);
    for (auto _ : state) {
        // RecordPtr takes over the returned pointer and releases it at the end of the iteration.
        // Without that, each pass of a doubling run would leave another result of about 104 MB
        // behind.
        RecordPtr result(resize(page.get(), width, height));
        if (result == nullptr) state.SkipWithError("resize failed");
        // Makes the compiler treat the result as used, so the call cannot be dropped as dead work.
        benchmark::DoNotOptimize(result.get());
    }
}

// BENCHMARK registers a function under its own name, and the ratio lines at the end of the file
// look it up as a string. Renaming a benchmark therefore means changing those strings as well; the
// compiler does not catch a mismatch.
void BM_ResizeNearest_Rgb_Half(benchmark::State& s) {
    RunResize(s, ResizeNearest, kFormatRgb, kHalfWidth, kHalfHeight);
}
void BM_ResizeNearest_Rgb_Double(benchmark::State& s) {
    RunResize(s, ResizeNearest, kFormatRgb, kDoubleWidth, kDoubleHeight);
}
void BM_ResizeBilinearFixed_Rgb_Half(benchmark::State& s) {
    RunResize(s, ResizeBilinearFixed, kFormatRgb, kHalfWidth, kHalfHeight);
}
void BM_ResizeBilinearFixed_Rgb_Double(benchmark::State& s) {
    RunResize(s, ResizeBilinearFixed, kFormatRgb, kDoubleWidth, kDoubleHeight);
}
// The 70 % size is 1736 x 2455: 2480 * 7 / 10 is exact, while 3508 * 7 / 10 = 2455.6 is cut to
// 2455 by integer division.
void BM_ResizeBilinearFixed_Rgb_Shrink70(benchmark::State& s) {
    RunResize(s, ResizeBilinearFixed, kFormatRgb, kShrinkWidth, kShrinkHeight);
}
void BM_ResizeBilinear_Rgb_Shrink70(benchmark::State& s) {
    RunResize(s, ResizeBilinear, kFormatRgb, kShrinkWidth, kShrinkHeight);
}
void BM_ResizeBilinear_Rgb_Half(benchmark::State& s) {
    RunResize(s, ResizeBilinear, kFormatRgb, kHalfWidth, kHalfHeight);
}
void BM_ResizeBilinear_Rgb_Double(benchmark::State& s) {
    RunResize(s, ResizeBilinear, kFormatRgb, kDoubleWidth, kDoubleHeight);
}
void BM_ResizeBilinear_Gray_Half(benchmark::State& s) {
    RunResize(s, ResizeBilinear, kFormatGray, kHalfWidth, kHalfHeight);
}
void BM_ResizeBilinear_Gray_Double(benchmark::State& s) {
    RunResize(s, ResizeBilinear, kFormatGray, kDoubleWidth, kDoubleHeight);
}
void BM_ResizeBilinear_BlackWhite_Half(benchmark::State& s) {
    RunResize(s, ResizeBilinear, kFormatBlackWhite, kHalfWidth, kHalfHeight);
}
void BM_ResizeBilinear_BlackWhite_Double(benchmark::State& s) {
    RunResize(s, ResizeBilinear, kFormatBlackWhite, kDoubleWidth, kDoubleHeight);
}

// The definition run as written: one SampleBilinear per output pixel.
void ReferenceBilinear(benchmark::State& state, std::uint32_t width, std::uint32_t height) {
    const RecordPtr page = MakePage(kFormatRgb);
    for (auto _ : state) {
        // Made inside the loop on purpose, so each iteration pays for a new output as the other
        // contenders do. The vector also zero-fills it: 1240 * 1754 * 3 = 6,524,880 bytes at half
        // size.
        std::vector<std::uint8_t> out(std::size_t{width} * height * 3);
        // Walks the output without row padding: pixel (x, y) lands at byte (y * width + x) * 3, so
        // the pointer never has to be reset at the start of a row.
        std::uint8_t* pixel = out.data();
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x, pixel += 3) {
                // Passes output coordinates together with the output size, so the mapping back to
                // the source is worked out anew for every pixel. That repeated work is what the
                // 0.1 goals below measure against.
                const RgbTriple colour = SampleBilinear(page.get(), x, y, width, height);
                pixel[0] = colour.red;
                pixel[1] = colour.green;
                pixel[2] = colour.blue;
            }
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_ReferenceBilinear_Rgb_Half(benchmark::State& s) { ReferenceBilinear(s, kHalfWidth, kHalfHeight); }
void BM_ReferenceBilinear_Rgb_Double(benchmark::State& s) { ReferenceBilinear(s, kDoubleWidth, kDoubleHeight); }

// Shared body of the toRGB benchmarks. toRGB needs a Lua state, so one Engine is built before the
// loop and serves all iterations; its start-up cost is not timed.
void ToRgb(benchmark::State& state, std::int32_t format) {
    Engine engine;
    const RecordPtr page = MakePage(format);
    for (auto _ : state) {
        // The returned page is owned and released here, as in RunResize, so releasing it is part
        // of the measured time.
        RecordPtr rgb(toRGB(engine.State(), page.get()));
        if (rgb == nullptr) state.SkipWithError("toRGB failed");
        benchmark::DoNotOptimize(rgb.get());
    }
}
void BM_ToRGB_GrayA4(benchmark::State& s) { ToRgb(s, kFormatGray); }
void BM_ToRGB_BlackWhiteA4(benchmark::State& s) { ToRgb(s, kFormatBlackWhite); }
void BM_ToRGB_IndexedA4(benchmark::State& s) { ToRgb(s, kFormatIndexed); }

// The bytes toRGB writes, copied into a buffer that already exists.
void BM_Memcpy24BitPage(benchmark::State& state) { MemcpyBaseline(state, 3 * kPagePixels); }

#ifdef KTO_HAVE_OPENCV
void OpenCvResize(benchmark::State& state, int interpolation, std::uint32_t width, std::uint32_t height) {
    // Keeps OpenCV on one thread, so that the ratios compare the work of single cores. The setting
    // is global to the process, not local to this benchmark.
    cv::setNumThreads(1);
    const RecordPtr page = MakePage(kFormatRgb);
    // Wraps the page's pixels without copying them, so page must outlive source. No row step is
    // passed, so OpenCV takes the rows as packed, 2480 * 3 = 7440 bytes each; the page's stride
    // has to equal that.
    const cv::Mat source(kA4Height, kA4Width, CV_8UC3, page->pixels);
    for (auto _ : state) {
        cv::Mat resized;  // a new image per call, as ours
        // cv::Size takes width before height, the reverse of the cv::Mat constructor above. The
        // two zeros tell OpenCV to derive the scale factors from the given size.
        cv::resize(source, resized, cv::Size(static_cast<int>(width), static_cast<int>(height)), 0, 0, interpolation);
        benchmark::DoNotOptimize(resized.data);
    }
}
void BM_OpenCV_ResizeNearest_Half(benchmark::State& s) { OpenCvResize(s, cv::INTER_NEAREST, kHalfWidth, kHalfHeight); }
void BM_OpenCV_ResizeNearest_Double(benchmark::State& s) {
    OpenCvResize(s, cv::INTER_NEAREST, kDoubleWidth, kDoubleHeight);
}
void BM_OpenCV_ResizeLinear_Half(benchmark::State& s) { OpenCvResize(s, cv::INTER_LINEAR, kHalfWidth, kHalfHeight); }
void BM_OpenCV_ResizeLinear_Double(benchmark::State& s) {
    OpenCvResize(s, cv::INTER_LINEAR, kDoubleWidth, kDoubleHeight);
}
// Registered inside the #ifdef because the function exists only with OpenCV. The ratio lines at
// the end stand outside it and name this benchmark only as text, so they compile either way.
BENCHMARK(BM_OpenCV_ResizeNearest_Half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_ResizeNearest_Double)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_ResizeLinear_Half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_ResizeLinear_Double)->Unit(benchmark::kMillisecond);
void BM_OpenCV_ResizeLinear_Shrink70(benchmark::State& s) {
    OpenCvResize(s, cv::INTER_LINEAR, kShrinkWidth, kShrinkHeight);
}
BENCHMARK(BM_OpenCV_ResizeLinear_Shrink70)->Unit(benchmark::kMillisecond);
#endif

#ifdef KTO_HAVE_LEPTONICA
// Leptonica keeps colour pages at 32 bits per pixel (red, green, blue, spare).
PIX* MakeLeptonicaPage() {
    // Only needed while the pixels are copied over; it is released on return, and the PIX keeps
    // its own data.
    const RecordPtr page = MakePage(kFormatRgb);
    PIX* pix = pixCreate(kA4Width, kA4Height, 32);
    l_uint32* data = pixGetData(pix);
    // Leptonica counts its row length in 32-bit words, not bytes; the index into data below relies
    // on that.
    const l_int32 wordsPerLine = pixGetWpl(pix);
    for (std::uint32_t y = 0; y < kA4Height; ++y)
        for (std::uint32_t x = 0; x < kA4Width; ++x) {
            // Rows are found through the stride, which may be longer than the 3 * 2480 bytes of
            // pixels.
            const std::uint8_t* p = page->pixels + std::size_t{y} * page->stride + 3 * x;
            // Red goes to the top byte and the low byte stays 0: bytes 0x12, 0x34, 0x56 become
            // 0x12345600. Building whole words with shifts gives the layout Leptonica expects on
            // either byte order.
            data[y * wordsPerLine + x] = (l_uint32{p[0]} << 24) | (l_uint32{p[1]} << 16) | (l_uint32{p[2]} << 8);
        }
    // The caller owns the PIX and must release it with pixDestroy, as LeptonicaScale does after
    // its loop.
    return pix;
}

// Shared body for both Leptonica scalers, which have the same signature. They take a factor
// instead of a target size, applied here to both axes: 0.5 gives the half size and 2.0 the double.
void LeptonicaScale(benchmark::State& state, PIX* (*scale)(PIX*, l_float32, l_float32), l_float32 factor) {
    PIX* page = MakeLeptonicaPage();
    for (auto _ : state) {
        PIX* scaled = scale(page, factor, factor);
        if (scaled == nullptr) state.SkipWithError("Leptonica scale failed");
        benchmark::DoNotOptimize(scaled);
        // Leptonica returns a new PIX per call, so it is freed inside the timed loop, matching the
        // release of our own results.
        pixDestroy(&scaled);
    }
    pixDestroy(&page);
}
void BM_Leptonica_ScaleBySampling_Half(benchmark::State& s) { LeptonicaScale(s, pixScaleBySampling, 0.5f); }
void BM_Leptonica_ScaleBySampling_Double(benchmark::State& s) { LeptonicaScale(s, pixScaleBySampling, 2.0f); }
// pixScale chooses its method by the factor, so the half and double runs do not time the same
// algorithm.
void BM_Leptonica_Scale_Half(benchmark::State& s) { LeptonicaScale(s, pixScale, 0.5f); }
void BM_Leptonica_Scale_Double(benchmark::State& s) { LeptonicaScale(s, pixScale, 2.0f); }
BENCHMARK(BM_Leptonica_ScaleBySampling_Half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Leptonica_ScaleBySampling_Double)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Leptonica_Scale_Half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Leptonica_Scale_Double)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// The unit only changes how times are printed; the ratios are unaffected by it.
BENCHMARK(BM_ResizeNearest_Rgb_Half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeNearest_Rgb_Double)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinearFixed_Rgb_Half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinearFixed_Rgb_Double)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinearFixed_Rgb_Shrink70)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinear_Rgb_Half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinear_Rgb_Shrink70)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinear_Rgb_Double)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinear_Gray_Half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinear_Gray_Double)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinear_BlackWhite_Half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinear_BlackWhite_Double)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceBilinear_Rgb_Half)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceBilinear_Rgb_Double)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToRGB_GrayA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToRGB_BlackWhiteA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToRGB_IndexedA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy24BitPage)->Unit(benchmark::kMillisecond);

// ResizeNearest: no slower than the faster of OpenCV's nearest and Leptonica's sampling.
KTO_RATIO_GOAL("BM_ResizeNearest_Rgb_Half", "BM_OpenCV_ResizeNearest_Half", 1.0);
// The number is the highest allowed time of the first benchmark divided by that of the second: 20
// ms against 25 ms is 0.8 and meets 1.0. Having one goal per peer is what demands beating the
// faster of the two.
KTO_RATIO_GOAL("BM_ResizeNearest_Rgb_Half", "BM_Leptonica_ScaleBySampling_Half", 1.0);
KTO_RATIO_GOAL("BM_ResizeNearest_Rgb_Double", "BM_OpenCV_ResizeNearest_Double", 1.0);
KTO_RATIO_GOAL("BM_ResizeNearest_Rgb_Double", "BM_Leptonica_ScaleBySampling_Double", 1.0);
// ResizeBilinearFixed: no slower than OpenCV's linear.
KTO_RATIO_GOAL("BM_ResizeBilinearFixed_Rgb_Half", "BM_OpenCV_ResizeLinear_Half", 1.0);
KTO_RATIO_GOAL("BM_ResizeBilinearFixed_Rgb_Double", "BM_OpenCV_ResizeLinear_Double", 1.0);
// ResizeBilinear: within 3x of OpenCV's linear, at least 10x faster than the plain definition.
KTO_RATIO_GOAL("BM_ResizeBilinear_Rgb_Half", "BM_OpenCV_ResizeLinear_Half", 3.0);
KTO_RATIO_GOAL("BM_ResizeBilinear_Rgb_Double", "BM_OpenCV_ResizeLinear_Double", 3.0);
// A limit of 0.1 states the tenfold gain: if the plain definition takes 500 ms, ResizeBilinear may
// take 50 ms.
KTO_RATIO_GOAL("BM_ResizeBilinear_Rgb_Half", "BM_ReferenceBilinear_Rgb_Half", 0.1);
KTO_RATIO_GOAL("BM_ResizeBilinear_Rgb_Double", "BM_ReferenceBilinear_Rgb_Double", 0.1);
// KTO_RATIO carries no limit, so the pairs from here to the toRGB goals set no target.
KTO_RATIO("BM_ResizeBilinearFixed_Rgb_Shrink70", "BM_OpenCV_ResizeLinear_Shrink70");
KTO_RATIO("BM_ResizeBilinear_Rgb_Shrink70", "BM_OpenCV_ResizeLinear_Shrink70");
// The OpenCV peer runs on a 24-bit page only, so the gray and 1-bit ratios compare different
// amounts of source data.
KTO_RATIO("BM_ResizeBilinear_Gray_Half", "BM_OpenCV_ResizeLinear_Half");
KTO_RATIO("BM_ResizeBilinear_Gray_Double", "BM_OpenCV_ResizeLinear_Double");
KTO_RATIO("BM_ResizeBilinear_BlackWhite_Half", "BM_OpenCV_ResizeLinear_Half");
KTO_RATIO("BM_ResizeBilinear_BlackWhite_Double", "BM_OpenCV_ResizeLinear_Double");
KTO_RATIO("BM_ResizeBilinear_Rgb_Half", "BM_Leptonica_Scale_Half");
KTO_RATIO("BM_ResizeBilinear_Rgb_Double", "BM_Leptonica_Scale_Double");
// toRGB: within 2x of a memcpy of its output.
KTO_RATIO_GOAL("BM_ToRGB_GrayA4", "BM_Memcpy24BitPage", 2.0);
// The output is 24-bit whatever the source format, so all three formats are held against the same
// memcpy of 26,099,520 bytes.
KTO_RATIO_GOAL("BM_ToRGB_BlackWhiteA4", "BM_Memcpy24BitPage", 2.0);
KTO_RATIO_GOAL("BM_ToRGB_IndexedA4", "BM_Memcpy24BitPage", 2.0);
