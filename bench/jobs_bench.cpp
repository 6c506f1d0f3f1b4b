// Whole blankpage runs over a batch at --jobs 1, 2, 4, 8 and every core the
// process may use: pages per second, the cores each run kept busy, and the
// speed-up over --jobs 1 of the same run, whose goal is at least 0.7 x N
// for N up to the cores present (counts beyond them are run and printed
// for information).
//   G4      1000 A4 pages at 300 dpi, 1-bit CCITT G4 (3 of 4 with text, the
//           rest blank with dust), in 50 files of 20 pages
//   colour  200 A4 pages at 300 dpi, RGB JPEG, one file each (a colour
//           front, then the blank back showing it through); fewer than the
//           G4 batch, since a colour page costs about ten G4 pages
// Every run checks its exit code. BLANKPAGE_BENCH_FOLDER keeps the files.
#include "bench_process.h"
#include "bench_support.h"

#include "fixtures/fixture_files.h"
#include "fixtures/sample_writers.h"
#include "fixtures/scan_pages.h"
#include "host/system/host_system.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kDpi = 300;
constexpr int kG4Files = 50, kG4PagesPerFile = 20;
constexpr int kColourPages = 200;

struct BatchFiles {
    TempFolder place{"bench-jobs", "BLANKPAGE_BENCH_FOLDER"};
    const std::string folder = place.Path();
    std::vector<std::string> g4, colour;

    BatchFiles() {
        std::mt19937 random(1000);
        std::vector<TiffPage> pages;
        for (int i = 0; i < kG4PagesPerFile; ++i)
            pages.push_back(G4Page(TextScan(random, i % 4 != 3).Bilevel(kDpi, 128)));
        std::string error;
        const std::string first = folder + "/g4-01.tif";
        RequireMade(WriteTiff(first, pages, &error), error);
        g4.push_back(first);
        const std::string g4Bytes = ReadWholeFile(first);
        for (int i = 2; i <= kG4Files; ++i) {
            g4.push_back(folder + "/g4-" + (i < 10 ? "0" : "") + std::to_string(i) + ".tif");
            WriteWholeFile(g4.back(), g4Bytes);
        }
        const Canvas front = ColourFront(random);
        const Canvas back = ShowThroughBack(front, random);
        const std::string fronts = folder + "/colour-front.jpg", backs = folder + "/colour-back.jpg";
        RequireMade(WriteJpeg(fronts, front.Rgb(kDpi), 85, false, &error), error);
        RequireMade(WriteJpeg(backs, back.Rgb(kDpi), 85, false, &error), error);
        const std::string frontBytes = ReadWholeFile(fronts), backBytes = ReadWholeFile(backs);
        for (int i = 1; i <= kColourPages; ++i) {
            colour.push_back(folder + "/colour-" + std::to_string(1000 + i).substr(1) + ".jpg");
            WriteWholeFile(colour.back(), i % 2 == 1 ? frontBytes : backBytes);
        }
    }
};

const BatchFiles& Files() {
    static const BatchFiles files;
    return files;
}

// CPU time (user and system) of every child process reaped so far, seconds.
double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void RunJobs(benchmark::State& state, const std::vector<std::string>& files, int pages) {
    std::vector<std::string> arguments = {"--quiet", "--jobs", std::to_string(state.range(0))};
    arguments.insert(arguments.end(), files.begin(), files.end());
    double cpuSeconds = 0, wallSeconds = 0;
    for (auto _ : state) {
        const double cpuBefore = ChildrenCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (RunProcess(KTO_BLANKPAGE_PATH, arguments) != 0) state.SkipWithError("blankpage failed");
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuSeconds += ChildrenCpuSeconds() - cpuBefore;
    }
    state.SetItemsProcessed(state.iterations() * pages);  // pages per second
    // The cores the run kept busy (its processes' CPU time over the wall
    // time): --jobs 1 decodes on threads beside its engine's already.
    state.counters["cores_busy"] = wallSeconds > 0 ? cpuSeconds / wallSeconds : 0;
}

void BM_JobsG4(benchmark::State& state) { RunJobs(state, Files().g4, kG4Files * kG4PagesPerFile); }
void BM_JobsColour(benchmark::State& state) { RunJobs(state, Files().colour, kColourPages); }

// --jobs 1, 2, 4, 8 and the cores; the goal for each count up to the cores.
int Register() {
    const unsigned cores = blankpage::system::UsableCores();
    std::set<unsigned> counts = {1, 2, 4, 8, cores};
    for (const char* name : {"BM_JobsG4", "BM_JobsColour"}) {
        auto* benchmark =
            benchmark::RegisterBenchmark(name, std::string(name) == "BM_JobsG4" ? BM_JobsG4 : BM_JobsColour);
        for (const unsigned count : counts) benchmark->Arg(count);
        benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        const std::string one = std::string(name) + "/1/iterations:1/real_time";
        for (const unsigned count : counts) {
            if (count == 1) continue;
            const std::string many = std::string(name) + "/" + std::to_string(count) + "/iterations:1/real_time";
            // The speed-up t(1) / t(N), for information; the goal as a time ratio t(N) / t(1) <= 1 / (0.7 N).
            RegisterRatio(one.c_str(), many.c_str());
            if (count <= cores) RegisterRatioGoal(many.c_str(), one.c_str(), 1.0 / (0.7 * count));
        }
    }
    return 0;
}
const int registered = Register();

}  // namespace
