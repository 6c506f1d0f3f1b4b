// What the content hash costs (the SHA-256 that JSON records, --report and
// --decisions carry, made once per input when the pages are listed), on
// two batches of 24 scans, in the page cache after the first pass:
//   kind 0  uncompressed 8-bit gray TIFFs of 1240 x 1754 pixels (2.1 MB
//           each): the most bytes per pixel, the hash's worst case;
//   kind 1  JPEGs (quality 85) of A4 pages at 300 dpi, 2480 x 3508 pixels of
//           noisy paper with lines of marks: a scanner's usual output.
// Each batch listed with and without the hash, nettle's SHA-256 alone over
// 64 MiB, and a whole blankpage run of each batch (text results, one job)
// for scale, and a whole JSON run of each batch (every input hashed, on the
// page list's own thread while the run judges). The ratios are told, with
// no goal. Measured on a machine of 2 cores (SHA instructions, 1.6 GB/s):
// the hash of the usual scans was 0.17 of a text run of them, and hashed
// alongside the judging a JSON run took as long as one built without the
// hash (231 against 230 ms, within the noise); the uncompressed scans'
// hash took 0.8 of their text run, and their JSON run waited for it
// (91 against 38 ms built without it): this host judges such a page faster
// than it reads its 2 MB.
#include "bench_process.h"
#include "bench_support.h"

#include "fixtures/fixture_files.h"
#include "fixtures/sample_writers.h"
#include "host/batch/page_tasks.h"
#include "host/codec/nettle_adapter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace blankpage;

namespace {

constexpr int kFiles = 24;

// A page of paper (level about 240, noisy) with rows of dark marks.
SampleImage ScanPage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    SampleImage image(width, height, 1, 8);
    std::uint32_t noise = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const bool mark = (y / 40) % 3 == 1 && y % 40 < 24 && (x / 17 + y / 40 + seed) % 5 != 0 && x > width / 10 &&
                              x < width - width / 10;
            image.At(x, y) = static_cast<std::uint16_t>(mark ? 30 + (noise >> 28) : 232 + (noise >> 28));
        }
    image.resolution = 300;
    return image;
}

// The batch of kind, made once.
const std::vector<std::string>& Batch(int kind) {
    static const TempFolder folder("bench-hash", "BLANKPAGE_BENCH_FOLDER");
    static std::vector<std::string> batches[2];
    std::vector<std::string>& files = batches[kind];
    if (!files.empty()) return files;
    for (int i = 0; i < kFiles; ++i) {
        std::string error;
        if (kind == 0) {
            TiffPage page;
            page.image = SampleImage(1240, 1754, 1, 8, static_cast<std::uint16_t>(235 + i % 16));
            files.push_back(folder.Path("gray-" + std::to_string(i) + ".tif"));
            RequireMade(WriteTiff(files.back(), {page}, &error), error);
        } else {
            files.push_back(folder.Path("scan-" + std::to_string(i) + ".jpg"));
            RequireMade(WriteJpeg(files.back(), ScanPage(2480, 3508, static_cast<std::uint32_t>(i)), 85, false, &error),
                        error);
        }
    }
    return files;
}

void BM_ListBatch(benchmark::State& state) {
    const std::vector<std::string>& files = Batch(static_cast<int>(state.range(0)));
    const bool hash = state.range(1) != 0;
    for (auto _ : state) {
        page::Result<batch::PageTasks> tasks = batch::PageTasks::List(files, page::DecodeLimits{}, nullptr, hash);
        if (!tasks.ok() || tasks.value().Size() != files.size()) std::abort();
        if (hash)  // made on the list's own thread: waited for, every one
            for (const auto& file : tasks.value().Files())
                if (file->Sha256().size() != 64) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_Sha256(benchmark::State& state) {
    const std::string bytes(std::size_t{64} << 20, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(codec::Sha256HexOf(bytes));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_WholeRun(benchmark::State& state) {
    std::vector<std::string> arguments = {"--quiet", "--jobs", "1"};
    if (state.range(1) != 0) arguments.push_back("--json");  // every input hashed
    const std::vector<std::string>& files = Batch(static_cast<int>(state.range(0)));
    arguments.insert(arguments.end(), files.begin(), files.end());
    for (auto _ : state)
        if (RunProcess(KTO_BLANKPAGE_PATH, arguments) != 0) std::abort();
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_ListBatch)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The hash alone against a whole text run; and a JSON run (which hashes,
// overlapped with judging) against the text run.
KTO_RATIO("BM_ListBatch/1/1", "BM_WholeRun/1/0/real_time");
KTO_RATIO("BM_ListBatch/0/1", "BM_WholeRun/0/0/real_time");
KTO_RATIO("BM_WholeRun/1/1/real_time", "BM_WholeRun/1/0/real_time");
KTO_RATIO("BM_WholeRun/0/1/real_time", "BM_WholeRun/0/0/real_time");

}  // namespace
