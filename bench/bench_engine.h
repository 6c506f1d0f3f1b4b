// The module inside a small engine, for the benchmarks that call
// IsBlankPage as an engine script does.
//
//   QuietEngine        one engine with the module registered and a CallBack that does nothing
//   JudgeEveryIteration  IsBlankPage on one page in every iteration, its verdict checked
#pragma once

#include "bitmap/bitmap_data.h"
#include "lua_engine/engine.h"

#include <benchmark/benchmark.h>

// The benchmarks' one engine, made on first use and kept to the end.
Engine& QuietEngine();

// Hands page (a record of its own, which the engine frees with its handle)
// to QuietEngine and times IsBlankPage on it; a verdict other than
// expectBlank ends the benchmark with an error.
void JudgeEveryIteration(benchmark::State& state, BitmapData* page, bool expectBlank);
