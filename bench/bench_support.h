// Shared pieces of the benchmarks: A4 test pages, a memcpy baseline, speed
// goals stated as ratios between two benchmarks of the same run, printed
// after the run, and the stop of a program whose inputs cannot be made.
#pragma once

#include "bitmap/bitmap_data.h"
#include "bitmap/record_owner.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An A4 page scanned at 300 dpi.
constexpr std::uint32_t kA4Width = 2480;
constexpr std::uint32_t kA4Height = 3508;

// Registers the goal time(numerator) / time(denominator) <= maxRatio; both
// are benchmark names as Google Benchmark prints them. A goal "at least 10x
// faster than B" is the ratio 0.1 against B.
int RegisterRatioGoal(const char* numerator, const char* denominator, double maxRatio);

// Registers a ratio printed for information, without a goal.
int RegisterRatio(const char* numerator, const char* denominator);

#define KTO_BENCH_CONCAT_INNER(a, b) a##b
#define KTO_BENCH_CONCAT(a, b) KTO_BENCH_CONCAT_INNER(a, b)
#define KTO_RATIO_GOAL(numerator, denominator, maxRatio) \
    static const int KTO_BENCH_CONCAT(ratioGoal_, __LINE__) = RegisterRatioGoal(numerator, denominator, maxRatio)
#define KTO_RATIO(numerator, denominator) \
    static const int KTO_BENCH_CONCAT(ratio_, __LINE__) = RegisterRatio(numerator, denominator)

// Bytes of a light, slightly noisy scanned page: paper levels 240..255,
// fixed seed, no two neighbours guaranteed equal.
std::vector<std::uint8_t> NoisyPaper(std::size_t size, std::uint32_t seed = 1);

// An A4 page of NoisyPaper(seed) bytes in the format, rows unpadded, from the
// module's allocator; indexed pages get a full palette.
RecordPtr NoisyA4Page(std::int32_t format, std::uint32_t seed);

// Stops the benchmark program, error on standard error after its name,
// unless made: for the writers of its input files, which return false with
// an error.
void RequireMade(bool made, const std::string& error);

// Copies size bytes into a buffer that already exists, once per iteration.
void MemcpyBaseline(benchmark::State& state, std::size_t size);
