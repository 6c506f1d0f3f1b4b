// The host's PNG and JPEG readers beside other ways of decoding the same
// files to the same pixels, so that a faster library or option shows in
// one run (each benchmark checks once that its pixels equal the reader's):
//   PNG    the reader (libpng) beside libspng (Debian libspng-dev, with
//          -DKTO_BENCH_PEERS=ON), on a blank gray page (the page of
//          bench_host's whole-process goal), the same page interlaced, and
//          the blank back of a colour page as RGB
//   JPEG   the reader beside plain libjpeg-turbo decodes of the colour page
//          with the file read through stdio or decoded from memory
// Every decode writes into a fresh page buffer from AllocBuffer, as the
// reader's record is.
#include "bench_support.h"

#include "bitmap/record_owner.h"
#include "fixtures/fixture_files.h"
#include "fixtures/sample_writers.h"
#include "fixtures/scan_pages.h"
#include "host/decode/scan_file.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <jpeglib.h>
#if defined(KTO_HAVE_SPNG)
#include <spng.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace blankpage::page;
using namespace blankpage::decode;

namespace {

constexpr std::uint32_t kDpi = 300;

// The pages, written once to a temporary folder.
struct DecoderFiles {
    TempFolder place{"decoder-bench", "BLANKPAGE_BENCH_FOLDER"};
    const std::string folder = place.Path();
    std::string grayPng, grayInterlacedPng, colourPng, colourJpeg;

    DecoderFiles() {
        std::mt19937 random(300);
        // The blank gray page of bench_host.
        const SampleImage gray = BlankGrayPaper(random).Gray(kDpi);
        // The blank back of a colour page, showing its front through.
        const Canvas front = ColourFront(random);
        const SampleImage back = ShowThroughBack(front, random).Rgb(kDpi);

        std::string error;
        grayPng = folder + "/blank-gray.png";
        RequireMade(WritePng(grayPng, gray, PngLayout{}, &error), error);
        PngLayout interlaced;
        interlaced.interlaced = true;
        grayInterlacedPng = folder + "/blank-gray-interlaced.png";
        RequireMade(WritePng(grayInterlacedPng, gray, interlaced, &error), error);
        PngLayout rgb;
        rgb.colourType = 2;
        colourPng = folder + "/blank-back-colour.png";
        RequireMade(WritePng(colourPng, back, rgb, &error), error);
        colourJpeg = folder + "/blank-back-colour.jpg";
        RequireMade(WriteJpeg(colourJpeg, back, 85, false, &error), error);
    }
};

const DecoderFiles& Files() {
    static const DecoderFiles files;
    return files;
}

BufferPtr NewPageBuffer(std::size_t bytes) {
    BufferPtr buffer = NewBuffer(bytes);
    if (buffer == nullptr) std::abort();
    return buffer;
}

// The reader's pixels of the file's one page (rows without padding, as the
// readers give them for these pages).
const std::vector<std::uint8_t>& ReaderPixels(const std::string& path) {
    static std::vector<std::pair<std::string, std::vector<std::uint8_t>>> known;
    for (const auto& entry : known)
        if (entry.first == path) return entry.second;
    OpenResult opened = OpenScanFile(path, DecodeLimits{});
    if (opened.file == nullptr) std::abort();
    PageResult page = opened.file->ReadPage(0);
    if (page.record == nullptr) std::abort();
    const BitmapData& record = *page.record;
    known.emplace_back(path, std::vector<std::uint8_t>(record.pixels,
                                                       record.pixels + std::size_t{record.stride} * record.height));
    return known.back().second;
}

bool SameAsReader(const std::string& path, const std::uint8_t* pixels, std::size_t bytes) {
    const std::vector<std::uint8_t>& expected = ReaderPixels(path);
    return expected.size() == bytes && std::memcmp(expected.data(), pixels, bytes) == 0;
}

void Reader(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        OpenResult opened = OpenScanFile(path, DecodeLimits{});
        PageResult page = opened.file != nullptr ? opened.file->ReadPage(0) : PageResult{};
        if (page.record == nullptr) state.SkipWithError("the reader failed");
        benchmark::DoNotOptimize(page.record.get());
    }
}

void BM_PngReaderGray(benchmark::State& state) { Reader(state, Files().grayPng); }
void BM_PngReaderGrayInterlaced(benchmark::State& state) { Reader(state, Files().grayInterlacedPng); }
void BM_PngReaderColour(benchmark::State& state) { Reader(state, Files().colourPng); }
void BM_JpegReaderColour(benchmark::State& state) { Reader(state, Files().colourJpeg); }

#if defined(KTO_HAVE_SPNG)
// libspng with the reader's damage checks: a CRC error in any chunk ends
// the read. Returns the decoded bytes, or an empty buffer on failure.
BufferPtr DecodeWithLibspng(const std::string& path, spng_format format, std::size_t* bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return nullptr;
    spng_ctx* context = spng_ctx_new(0);
    BufferPtr pixels;
    if (context != nullptr && spng_set_crc_action(context, SPNG_CRC_ERROR, SPNG_CRC_ERROR) == 0 &&
        spng_set_png_file(context, file) == 0 && spng_decoded_image_size(context, format, bytes) == 0) {
        pixels = NewPageBuffer(*bytes);
        if (spng_decode_image(context, pixels.get(), *bytes, format, 0) != 0) pixels.reset();
    }
    spng_ctx_free(context);
    std::fclose(file);
    return pixels;
}

void Libspng(benchmark::State& state, const std::string& path, spng_format format) {
    std::size_t bytes = 0;
    BufferPtr first = DecodeWithLibspng(path, format, &bytes);
    if (first == nullptr || !SameAsReader(path, first.get(), bytes)) {
        state.SkipWithError("libspng's pixels differ from the reader's");
        return;
    }
    first.reset();
    for (auto _ : state) {
        BufferPtr pixels = DecodeWithLibspng(path, format, &bytes);
        if (pixels == nullptr) state.SkipWithError("libspng failed");
        benchmark::DoNotOptimize(pixels.get());
    }
}

void BM_PngLibspngGray(benchmark::State& state) { Libspng(state, Files().grayPng, SPNG_FMT_G8); }
void BM_PngLibspngGrayInterlaced(benchmark::State& state) { Libspng(state, Files().grayInterlacedPng, SPNG_FMT_G8); }
void BM_PngLibspngColour(benchmark::State& state) { Libspng(state, Files().colourPng, SPNG_FMT_RGB8); }
#endif

// libjpeg-turbo as the reader sets it (RGB out, its default islow DCT and
// fancy upsampling), one row per call, from a stdio stream or from the
// file's bytes in memory. libjpeg's own error handler, which ends the
// program, is kept: these files are whole.
BufferPtr DecodeWithLibjpeg(const std::string& path, bool fromMemory, std::size_t* bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) std::abort();
    std::vector<unsigned char> contents;
    if (fromMemory) {
        unsigned char block[1 << 16];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
            contents.insert(contents.end(), block, block + got);
    }
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    decoder.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decoder);
    if (fromMemory)
        jpeg_mem_src(&decoder, contents.data(), static_cast<unsigned long>(contents.size()));
    else
        jpeg_stdio_src(&decoder, file);
    jpeg_read_header(&decoder, TRUE);
    decoder.out_color_space = JCS_RGB;
    jpeg_start_decompress(&decoder);
    const std::size_t stride = std::size_t{decoder.output_width} * 3;
    *bytes = stride * decoder.output_height;
    BufferPtr pixels = NewPageBuffer(*bytes);
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW row = pixels.get() + stride * decoder.output_scanline;
        jpeg_read_scanlines(&decoder, &row, 1);
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    std::fclose(file);
    return pixels;
}

void Libjpeg(benchmark::State& state, bool fromMemory) {
    const std::string& path = Files().colourJpeg;
    std::size_t bytes = 0;
    const BufferPtr first = DecodeWithLibjpeg(path, fromMemory, &bytes);
    if (!SameAsReader(path, first.get(), bytes)) {
        state.SkipWithError("libjpeg's pixels differ from the reader's");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(DecodeWithLibjpeg(path, fromMemory, &bytes).get());
}

void BM_JpegLibjpegStdioColour(benchmark::State& state) { Libjpeg(state, false); }
void BM_JpegLibjpegMemoryColour(benchmark::State& state) { Libjpeg(state, true); }

}  // namespace

BENCHMARK(BM_PngReaderGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngReaderGrayInterlaced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngReaderColour)->Unit(benchmark::kMillisecond);
#if defined(KTO_HAVE_SPNG)
BENCHMARK(BM_PngLibspngGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibspngGrayInterlaced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibspngColour)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_JpegReaderColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibjpegStdioColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibjpegMemoryColour)->Unit(benchmark::kMillisecond);

// For information: libspng's time over the reader's on the same files (a
// ratio below 1 would make libspng the faster), and the JPEG sources.
KTO_RATIO("BM_PngLibspngGray", "BM_PngReaderGray");
KTO_RATIO("BM_PngLibspngGrayInterlaced", "BM_PngReaderGrayInterlaced");
KTO_RATIO("BM_PngLibspngColour", "BM_PngReaderColour");
KTO_RATIO("BM_JpegLibjpegMemoryColour", "BM_JpegLibjpegStdioColour");
KTO_RATIO("BM_JpegReaderColour", "BM_JpegLibjpegStdioColour");
