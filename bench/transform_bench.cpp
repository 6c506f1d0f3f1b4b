// CImageTransform on A4 pages at 1, 8 and 24 bits per pixel, beside the
// per-pixel reference, a memcpy of the same bytes, and the peers' turns and
// mirrors (Leptonica pixRotate90/pixRotate180/pixFlipLR/pixFlipTB; OpenCV
// cv::rotate/cv::flip), all single-threaded, in one run.
//
// Names: BM_<Transform>_<depth>bit (ours), BM_Reference_..., BM_Memcpy_<depth>bit,
// BM_Leptonica_..., BM_OpenCV_... Leptonica has no 24-bit pixels and OpenCV no
// 1-bit ones. Leptonica's quarter turn allocates its result on every call.
#include "bench_support.h"

#include "imageops/image_transform.h"
#include "support/transform_reference.h"

#include <benchmark/benchmark.h>

#ifdef KTO_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif
#ifdef KTO_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

#include <cstring>
#include <random>
#include <string>
#include <vector>

using imageops::Mapping;

namespace {

// Builds the registered name, which must match the strings in the ratio lines below letter for
// letter. Prefix "BM" with "Rotate90" at depth 1 gives BM_Rotate90_1bit; a null transform leaves
// that part out, as in BM_Memcpy_8bit.
std::string Name(const char* prefix, const char* transform, std::uint32_t depth) {
    std::string name = prefix;
    if (transform != nullptr) name += std::string("_") + transform;
    return name + "_" + std::to_string(depth) + "bit";
}

// The fixed seed gives the same bytes on every call of one size, so contenders at the same depth
// work on equal input. One draw is spent per byte and only its low 8 bits are kept.
std::vector<std::uint8_t> RandomPage(std::size_t size) {
    std::mt19937 random(5);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Turns the iteration count into a bytes-per-second figure. Called after the loop, when
// iterations() holds the full count.
void Finish(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// Times one of the module's transforms. Both buffers are allocated before the loop, so neither
// allocation nor page filling is counted.
void Ours(benchmark::State& state, NamedTransform t, std::uint32_t depth) {
    std::vector<std::uint8_t> source = RandomPage(RawRowBytes(kA4Width, depth) * kA4Height);
    // The size depends on the mapping because a quarter turn swaps the sides and rows end on whole
    // bytes. At 1 bit a 2480-pixel row fills 310 bytes, but a turned row of 3508 pixels needs 439,
    // so a buffer of the source's size could be too small.
    std::vector<std::uint8_t> destination(RawSize(t.mapping, kA4Width, kA4Height, depth));
    for (auto _ : state) {
        t.transform(kA4Width, kA4Height, depth, source.data(), destination.data());
        benchmark::DoNotOptimize(destination.data());
        // Makes the compiler assume memory is read here, so the writes to destination count as
        // needed in each iteration.
        benchmark::ClobberMemory();
    }
    // Reports source bytes, as Reference and Memcpy do, so that throughput has the same base at a
    // given depth.
    Finish(state, source.size());
}

// Same set-up as Ours, but it hands the mapping to the per-pixel reference instead of calling the
// transform's own function.
void Reference(benchmark::State& state, NamedTransform t, std::uint32_t depth) {
    const std::vector<std::uint8_t> source = RandomPage(RawRowBytes(kA4Width, depth) * kA4Height);
    std::vector<std::uint8_t> destination(RawSize(t.mapping, kA4Width, kA4Height, depth));
    for (auto _ : state) {
        ReferenceTransform(t.mapping, kA4Width, kA4Height, depth, source.data(), destination.data());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    Finish(state, source.size());
}

// The floor for the flips: the same number of source bytes moved without rearranging them.
void Memcpy(benchmark::State& state, std::uint32_t depth) {
    const std::vector<std::uint8_t> source = RandomPage(RawRowBytes(kA4Width, depth) * kA4Height);
    std::vector<std::uint8_t> destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    Finish(state, source.size());
}

#ifdef KTO_HAVE_OPENCV
// Only meant for depths 8 and 24: any depth other than 8 is wrapped as three bytes per pixel,
// which would run far past a 1-bit buffer. RegisterAll keeps depth 1 away.
void OpenCV(benchmark::State& state, Mapping mapping, std::uint32_t depth) {
    cv::setNumThreads(1);
    std::vector<std::uint8_t> page = RandomPage(RawRowBytes(kA4Width, depth) * kA4Height);
    // A view of page without a copy, so page must stay alive through the loop. Rows are taken as
    // packed, 2480 or 7440 bytes.
    const cv::Mat source(kA4Height, kA4Width, depth == 8 ? CV_8UC1 : CV_8UC3, page.data());
    // Declared outside the loop so that OpenCV allocates it on the first pass and reuses it
    // afterwards, since size and type stay the same. Ours likewise writes into an existing buffer.
    cv::Mat destination;
    for (auto _ : state) {
        switch (mapping) {
            // Mapping counts its angles counter-clockwise, so 90 pairs with OpenCV's
            // counter-clockwise turn and 270 with its clockwise one. Swapping them would time a
            // different operation under the same name.
            case Mapping::Rotate90: cv::rotate(source, destination, cv::ROTATE_90_COUNTERCLOCKWISE); break;
            case Mapping::Rotate180: cv::rotate(source, destination, cv::ROTATE_180); break;
            case Mapping::Rotate270: cv::rotate(source, destination, cv::ROTATE_90_CLOCKWISE); break;
            case Mapping::VerticalFlip: cv::flip(source, destination, 1); break;  // about the vertical axis
            // Mapping names the axis of the mirror: VerticalFlip swaps left and right, and this
            // one swaps top and bottom, which is OpenCV's flip code 0.
            case Mapping::HorizontalFlip: cv::flip(source, destination, 0); break;
        }
        benchmark::DoNotOptimize(destination.data);
        benchmark::ClobberMemory();
    }
    Finish(state, page.size());
}
#endif

#ifdef KTO_HAVE_LEPTONICA
void Leptonica(benchmark::State& state, Mapping mapping, std::uint32_t depth) {
    PIX* source = pixCreate(kA4Width, kA4Height, static_cast<l_int32>(depth));
    // Leptonica pads rows to 32-bit words: at 1 bit, 2480 pixels take 78 words or 312 bytes, where
    // 310 would hold them. The random fill covers that padding too.
    const std::size_t bytes = 4 * static_cast<std::size_t>(pixGetWpl(source)) * kA4Height;
    const std::vector<std::uint8_t> page = RandomPage(bytes);
    std::memcpy(pixGetData(source), page.data(), bytes);
    // Has the source's size, so it serves the half turn and the mirrors; a quarter turn swaps the
    // sides and returns a PIX of its own.
    PIX* destination = pixCreateTemplate(source);
    for (auto _ : state) {
        switch (mapping) {
            case Mapping::Rotate90: {
                PIX* turned = pixRotate90(source, -1);  // counter-clockwise, as our Rotate90
                benchmark::DoNotOptimize(turned);
                // Freed within the iteration, or every pass would leave a whole page allocated.
                pixDestroy(&turned);
                break;
            }
            case Mapping::Rotate270: {
                PIX* turned = pixRotate90(source, 1);
                benchmark::DoNotOptimize(turned);
                pixDestroy(&turned);
                break;
            }
            // Leptonica takes the destination first. Passing an existing PIX makes it reuse that
            // memory, so these three cases allocate no result per call.
            case Mapping::Rotate180: pixRotate180(destination, source); break;
            case Mapping::VerticalFlip: pixFlipLR(destination, source); break;
            case Mapping::HorizontalFlip: pixFlipTB(destination, source); break;
        }
        benchmark::ClobberMemory();
    }
    pixDestroy(&destination);
    pixDestroy(&source);
    Finish(state, bytes);
}
#endif

// For Ours and Reference, which share a signature. The library stores t and depth and passes them
// to the function on each run.
benchmark::internal::Benchmark* Register(const std::string& name,
                                         void (*function)(benchmark::State&, NamedTransform, std::uint32_t),
                                         NamedTransform t, std::uint32_t depth) {
    return benchmark::RegisterBenchmark(name.c_str(), function, t, depth)->Unit(benchmark::kMillisecond);
}

// Registers, for each depth, one memcpy and then every transform with its reference and the peers
// that support the depth. It returns a value only so that a namespace-scope variable can call it.
int RegisterAll() {
    for (std::uint32_t depth : kRawDepths) {
        // The temporary string may die after this statement because the library keeps its own copy
        // of the name.
        benchmark::RegisterBenchmark(Name("BM_Memcpy", nullptr, depth).c_str(), Memcpy, depth)
            ->Unit(benchmark::kMillisecond);
        for (const NamedTransform& t : kNamedTransforms) {
            Register(Name("BM", t.name, depth), Ours, t, depth);
            Register(Name("BM_Reference", t.name, depth), Reference, t, depth);
#ifdef KTO_HAVE_LEPTONICA
            if (depth != 24)
                benchmark::RegisterBenchmark(Name("BM_Leptonica", t.name, depth).c_str(), Leptonica, t.mapping, depth)
                    ->Unit(benchmark::kMillisecond);
#endif
#ifdef KTO_HAVE_OPENCV
            if (depth != 1)
                benchmark::RegisterBenchmark(Name("BM_OpenCV", t.name, depth).c_str(), OpenCV, t.mapping, depth)
                    ->Unit(benchmark::kMillisecond);
#endif
        }
    }
    return 0;
}

// Initialising this variable runs the registration before main, so the benchmarks exist by the
// time the library selects and runs them.
const int registered = RegisterAll();

}  // namespace

// 1-bit quarter turns: at least 8x faster than bit by bit, 10x faster than Leptonica.
KTO_RATIO_GOAL("BM_Rotate90_1bit", "BM_Reference_Rotate90_1bit", 1.0 / 8);
// 1.0 / 8 is a limit on our time over the reference's: against 80 ms we may take 10 ms. The
// floating-point literal matters, as 1 / 8 would be 0.
KTO_RATIO_GOAL("BM_Rotate270_1bit", "BM_Reference_Rotate270_1bit", 1.0 / 8);
KTO_RATIO_GOAL("BM_Rotate90_1bit", "BM_Leptonica_Rotate90_1bit", 1.0 / 10);
KTO_RATIO_GOAL("BM_Rotate270_1bit", "BM_Leptonica_Rotate270_1bit", 1.0 / 10);
// 8-bit quarter turns at least 2x, 24-bit ones 1.5x faster than OpenCV.
KTO_RATIO_GOAL("BM_Rotate90_8bit", "BM_OpenCV_Rotate90_8bit", 1.0 / 2);
KTO_RATIO_GOAL("BM_Rotate270_8bit", "BM_OpenCV_Rotate270_8bit", 1.0 / 2);
// 1.0 / 1.5 is about 0.667, so 30 ms in OpenCV allows 20 ms here.
KTO_RATIO_GOAL("BM_Rotate90_24bit", "BM_OpenCV_Rotate90_24bit", 1.0 / 1.5);
KTO_RATIO_GOAL("BM_Rotate270_24bit", "BM_OpenCV_Rotate270_24bit", 1.0 / 1.5);
// Flips: 8 and 24 bits within 2x of memcpy, 1 bit within 4x.
KTO_RATIO_GOAL("BM_VerticalFlip_8bit", "BM_Memcpy_8bit", 2);
KTO_RATIO_GOAL("BM_HorizontalFlip_8bit", "BM_Memcpy_8bit", 2);
KTO_RATIO_GOAL("BM_VerticalFlip_24bit", "BM_Memcpy_24bit", 2);
KTO_RATIO_GOAL("BM_HorizontalFlip_24bit", "BM_Memcpy_24bit", 2);
// The 1-bit limit is looser because a left-right mirror must also reverse the pixels inside each
// byte.
KTO_RATIO_GOAL("BM_VerticalFlip_1bit", "BM_Memcpy_1bit", 4);
KTO_RATIO_GOAL("BM_HorizontalFlip_1bit", "BM_Memcpy_1bit", 4);
// For information: the half turns against memcpy, everything against the
// reference, and the peers' other operations.
KTO_RATIO("BM_Rotate180_1bit", "BM_Memcpy_1bit");
KTO_RATIO("BM_Rotate180_8bit", "BM_Memcpy_8bit");
KTO_RATIO("BM_Rotate180_24bit", "BM_Memcpy_24bit");
KTO_RATIO("BM_Rotate180_1bit", "BM_Reference_Rotate180_1bit");
KTO_RATIO("BM_VerticalFlip_1bit", "BM_Reference_VerticalFlip_1bit");
KTO_RATIO("BM_HorizontalFlip_1bit", "BM_Reference_HorizontalFlip_1bit");
KTO_RATIO("BM_Rotate90_8bit", "BM_Reference_Rotate90_8bit");
KTO_RATIO("BM_Rotate180_8bit", "BM_Reference_Rotate180_8bit");
KTO_RATIO("BM_VerticalFlip_8bit", "BM_Reference_VerticalFlip_8bit");
KTO_RATIO("BM_Rotate90_24bit", "BM_Reference_Rotate90_24bit");
KTO_RATIO("BM_Rotate180_24bit", "BM_Reference_Rotate180_24bit");
KTO_RATIO("BM_VerticalFlip_24bit", "BM_Reference_VerticalFlip_24bit");
KTO_RATIO("BM_Rotate180_1bit", "BM_Leptonica_Rotate180_1bit");
KTO_RATIO("BM_VerticalFlip_1bit", "BM_Leptonica_VerticalFlip_1bit");
KTO_RATIO("BM_HorizontalFlip_1bit", "BM_Leptonica_HorizontalFlip_1bit");
KTO_RATIO("BM_Rotate90_8bit", "BM_Leptonica_Rotate90_8bit");
KTO_RATIO("BM_Rotate180_8bit", "BM_OpenCV_Rotate180_8bit");
KTO_RATIO("BM_VerticalFlip_8bit", "BM_OpenCV_VerticalFlip_8bit");
KTO_RATIO("BM_HorizontalFlip_8bit", "BM_OpenCV_HorizontalFlip_8bit");
KTO_RATIO("BM_Rotate180_24bit", "BM_OpenCV_Rotate180_24bit");
KTO_RATIO("BM_VerticalFlip_24bit", "BM_OpenCV_VerticalFlip_24bit");
KTO_RATIO("BM_HorizontalFlip_24bit", "BM_OpenCV_HorizontalFlip_24bit");
