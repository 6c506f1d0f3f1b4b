// Runs the benchmarks, then prints every registered ratio from the times of
// this same run, with its goal where it has one.
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

namespace {

// Joins two sets of data by benchmark name: ratios registered by static initializers before main,
// and times the reporter collects while the benchmarks run. The table can therefore be printed
// only after the run, and a registered name must match the printed one exactly. The other
// functions make noisy pages, stop the program on a failed input and time a plain copy.
struct Ratio {
    std::string numerator;
    std::string denominator;
    double maxRatio;  // 0: no goal
};

// The vector is built on first call, so static initializers in other source files can register in
// whatever order they run.
std::vector<Ratio>& Ratios() {
    static std::vector<Ratio> ratios;
    return ratios;
}

// Keeps each benchmark's time: the one run's, or with --benchmark_repetitions
// the median of the repetitions, so that one noisy repetition does not move
// a ratio.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // A failed run stores no time, so a benchmark that only failed counts as not run in
            // the ratios.
            if (run.error_occurred) continue;
            // The stored time is in the benchmark's own unit, so both sides of a ratio need the
            // same Unit.
            if (run.run_type == Run::RT_Iteration)
                repetitions_[run.run_name.str()].push_back(run.GetAdjustedRealTime());
            else if (run.aggregate_name == "median")
                medians_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Times() const {
        std::map<std::string, double> times = medians_;
        // Each entry is copied, so sorting leaves the stored order alone. Times 3, 1, 10, 2 sort
        // to 1, 2, 3, 10 and give (2 + 3) / 2 = 2.5. A list exists only once a time was pushed, so
        // it is not empty here.
        for (auto [name, values] : repetitions_) {
            std::sort(values.begin(), values.end());
            const std::size_t middle = values.size() / 2;
            times[name] = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
        }
        return times;
    }

private:
    std::map<std::string, std::vector<double>> repetitions_;
    std::map<std::string, double> medians_;
};

void PrintRatios(const std::map<std::string, double>& times) {
    if (Ratios().empty()) return;
    std::printf("\n%-58s %-42s %9s %9s\n", "ratio", "against", "measured", "goal");
    for (const Ratio& ratio : Ratios()) {
        const auto numerator = times.find(ratio.numerator);
        const auto denominator = times.find(ratio.denominator);
        if (numerator == times.end() && denominator == times.end()) continue;  // filtered out
        if (numerator == times.end() || denominator == times.end()) {
            std::printf("%-58s %-42s %9s\n", ratio.numerator.c_str(), ratio.denominator.c_str(), "not run");
            continue;
        }
        // 3 ms against 4 ms gives 0.750, which misses a goal of 0.5; a value equal to the goal
        // meets it.
        const double value = numerator->second / denominator->second;
        if (ratio.maxRatio > 0)
            std::printf("%-58s %-42s %9.3f %6s%.2f %s\n", ratio.numerator.c_str(), ratio.denominator.c_str(), value,
                        "<= ", ratio.maxRatio, value <= ratio.maxRatio ? "met" : "MISSED");
        else
            std::printf("%-58s %-42s %9.3f\n", ratio.numerator.c_str(), ratio.denominator.c_str(), value);
    }
}

}  // namespace

// The int result exists so that the macros can call this as the initializer of a namespace-scope
// constant.
int RegisterRatioGoal(const char* numerator, const char* denominator, double maxRatio) {
    Ratios().push_back(Ratio{numerator, denominator, maxRatio});
    return 0;
}

int RegisterRatio(const char* numerator, const char* denominator) {
    return RegisterRatioGoal(numerator, denominator, 0);
}

std::vector<std::uint8_t> NoisyPaper(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    // One draw fills four bytes, each from the low four bits of one of its bytes: 0x12345678 gives
    // 248, 246, 244, 242. The inner bound cuts the last draw short when size is not a multiple of
    // 4.
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint32_t bits = random();
        for (std::size_t k = 0; k < 4 && i + k < size; ++k)
            bytes[i + k] = static_cast<std::uint8_t>(240 + ((bits >> (8 * k)) & 0x0F));
    }
    return bytes;
}

RecordPtr NoisyA4Page(std::int32_t format, std::uint32_t seed) {
    // The probe holds no pixels; it only lets RowBytes work out the row length for this format and
    // width.
    BitmapData probe;
    probe.format = format;
    probe.width = kA4Width;
    const auto stride = static_cast<std::uint32_t>(probe.RowBytes());
    const std::vector<std::uint8_t> bytes = NoisyPaper(std::size_t{stride} * kA4Height, seed);
    auto* pixels = static_cast<std::uint8_t*>(AllocBuffer(bytes.size()));
    if (pixels == nullptr) std::abort();
    std::memcpy(pixels, bytes.data(), bytes.size());
    auto record = std::make_unique<BitmapData>();
    Palette palette;
    palette.count = 256;
    for (unsigned i = 0; i < 256; ++i)
        palette.entries[i] = RgbTriple{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                       static_cast<std::uint8_t>(i / 2)};
    record->Init(pixels, kA4Width, kA4Height, stride, 300, format, 0, &palette);
    return record;
}

void RequireMade(bool made, const std::string& error) {
    if (made) return;
    // Standard error is unbuffered, so the message is out before abort ends the program without
    // running destructors.
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
    std::abort();
}

void MemcpyBaseline(benchmark::State& state, std::size_t size) {
    // Both buffers are filled here, so their first-touch page faults fall outside the timed loop.
    std::vector<std::uint8_t> source(size, 200), target(size);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), size);
        // The target is never read; without these two calls the compiler could drop the copy.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv, so whatever is left is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter.Times());
    benchmark::Shutdown();
    return 0;
}
