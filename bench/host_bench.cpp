// The reference host on 300-dpi pages: decoding and judging (through the
// module loaded at run time) measured apart, in pages per second, and the
// whole blankpage process beside Debian's exactimage empty-page on the same
// files (with -DKTO_BENCH_PEERS=ON, when empty-page is installed).
//   G4      20 A4 pages, 1-bit CCITT G4: 15 of text, 5 blank with dust (one multi-page file,
//           and the same pages one file each, since empty-page reads one page a run)
//   gray    a blank A4 page of noisy paper, 8-bit PNG (the detector scans every tile)
//   colour  the blank back of a colour page, showing the front through, RGB JPEG
// The judging is measured also with the host's guards on scripts (interrupt
// check and memory cap), against a Lua loop where those cost most. Whole
// runs as blankpage runs by default (pages prepared: holes, borders,
// margins, paper) are set beside runs of the same files with --prepare=none.
#include "bench_process.h"
#include "bench_support.h"

#include "fixtures/fixture_files.h"
#include "fixtures/sample_writers.h"
#include "fixtures/scan_pages.h"
#include "host/decode/scan_file.h"
#include "host/judge/module_loader.h"
#include "host/system/host_system.h"
#include "lua_engine/engine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::decode;
using namespace blankpage::judge;

namespace {

constexpr std::uint32_t kDpi = 300;
constexpr int kG4Pages = 20;  // a scanned document: 15 pages of text, 5 blank

// The benchmark files, made once in a temporary folder.
struct BenchFiles {
    TempFolder place{"bench", "BLANKPAGE_BENCH_FOLDER"};
    const std::string folder = place.Path();
    std::string g4;                    // all pages
    std::vector<std::string> g4Pages;  // one page each
    std::string gray, colour;

    BenchFiles() {
        std::mt19937 random(300);
        std::vector<TiffPage> pages;
        for (int i = 0; i < kG4Pages; ++i) pages.push_back(G4Page(TextScan(random, i % 4 != 3).Bilevel(kDpi, 128)));
        std::string error;
        g4 = folder + "/pages-g4.tif";
        RequireMade(WriteTiff(g4, pages, &error), error);
        for (int i = 0; i < kG4Pages; ++i) {
            g4Pages.push_back(folder + "/page" + std::to_string(i + 1) + "-g4.tif");
            RequireMade(WriteTiff(g4Pages.back(), {pages[static_cast<std::size_t>(i)]}, &error), error);
        }
        gray = folder + "/blank-gray.png";
        RequireMade(WritePng(gray, BlankGrayPaper(random).Gray(kDpi), PngLayout{}, &error), error);
        const Canvas front = ColourFront(random);
        colour = folder + "/blank-back-colour.jpg";
        RequireMade(WriteJpeg(colour, ShowThroughBack(front, random).Rgb(kDpi), 85, false, &error), error);
    }
};

const BenchFiles& Files() {
    static const BenchFiles files;
    return files;
}

std::vector<PageRecord> DecodeAll(const std::vector<std::string>& paths) {
    std::vector<PageRecord> pages;
    for (const std::string& path : paths) {
        OpenResult opened = OpenScanFile(path, DecodeLimits{});
        if (opened.file == nullptr) std::abort();
        for (std::uint32_t i = 0; i < opened.file->PageCount(); ++i) {
            PageResult page = opened.file->ReadPage(i);
            if (page.record == nullptr) std::abort();
            pages.push_back(std::move(page.record));
        }
    }
    return pages;
}

void Decode(benchmark::State& state, const std::vector<std::string>& paths) {
    std::int64_t pages = 0;
    for (auto _ : state) {
        std::vector<PageRecord> decoded = DecodeAll(paths);
        pages += static_cast<std::int64_t>(decoded.size());
        benchmark::DoNotOptimize(decoded.data());
    }
    state.SetItemsProcessed(pages);  // pages per second
}

void BM_DecodeG4Tiff20Pages(benchmark::State& state) { Decode(state, {Files().g4}); }
void BM_DecodeGrayPng(benchmark::State& state) { Decode(state, {Files().gray}); }
void BM_DecodeColourJpeg(benchmark::State& state) { Decode(state, {Files().colour}); }

// The module loaded as blankpage loads it, registered in an engine whose
// CallBack drops the messages.
struct LoadedEngine {
    std::unique_ptr<LoadedModule> module;
    std::unique_ptr<Engine> engine;

    LoadedEngine() {
        blankpage::page::Result<std::unique_ptr<LoadedModule>> found = LoadedModule::Find("");
        if (!found.ok()) {
            std::fprintf(stderr, "bench_host: %s\n", found.status().message().c_str());
            std::abort();
        }
        module = std::move(found).value();
        engine = std::make_unique<Engine>(module->Methods(), module->Meta());
        blankpage::system::StdoutRedirect quiet(true);
        module->RegisterInEngine(engine->State());
        engine->Run("function CallBack(message) end");
    }
    ~LoadedEngine() { engine.reset(); }  // the state goes before the module
};

// What the host's check asks every few thousand Lua instructions: the
// cancellation flag and the page's deadline.
void WatchLikeTheHost(Engine& engine) {
    static std::atomic<bool> cancelled{false};
    static const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(24);
    engine.SetInterruptCheck([]() -> const char* {
        if (cancelled.load()) return "cancelled";
        return std::chrono::steady_clock::now() >= deadline ? "late" : nullptr;
    });
    engine.SetMemoryLimit(std::size_t{1} << 30);
}

// watched: with the host's interrupt check and memory limit.
void Judge(benchmark::State& state, const std::vector<std::string>& paths, bool watched = false) {
    LoadedEngine loaded;
    if (watched) WatchLikeTheHost(*loaded.engine);
    std::vector<PageRecord> pages = DecodeAll(paths);
    std::string list;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string name = "page" + std::to_string(i);
        loaded.engine->SetHandle(name.c_str(), pages[i].release());  // the handle owns it now
        list += (list.empty() ? "" : ", ") + name;
    }
    loaded.engine->Run("pages = {" + list +
                       "}\n"
                       "function JudgeAll() local blank = 0 for _, page in ipairs(pages) do "
                       "if IsBlankPage(page) then blank = blank + 1 end end return blank end");
    for (auto _ : state) {
        const std::string error = loaded.engine->Run("blank = JudgeAll()");
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pages.size()));
}

void BM_JudgeG4Pages(benchmark::State& state) { Judge(state, {Files().g4}); }
void BM_JudgeGrayPage(benchmark::State& state) { Judge(state, {Files().gray}); }
void BM_JudgeColourPage(benchmark::State& state) { Judge(state, {Files().colour}); }
void BM_JudgeG4PagesWatched(benchmark::State& state) { Judge(state, {Files().g4}, true); }
void BM_JudgeGrayPageWatched(benchmark::State& state) { Judge(state, {Files().gray}, true); }

// Plain Lua work (a million additions), without and with the host's check:
// what the count hook costs where it costs most.
void LuaLoop(benchmark::State& state, bool watched) {
    Engine engine;
    if (watched) WatchLikeTheHost(engine);
    engine.Run("function Loop() local n = 0 for i = 1, 1000000 do n = n + i end return n end");
    for (auto _ : state) {
        const std::string error = engine.Run("Loop()");
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
}
void BM_LuaLoop(benchmark::State& state) { LuaLoop(state, false); }
void BM_LuaLoopWatched(benchmark::State& state) { LuaLoop(state, true); }

// Each iteration judges the same pages: blankpage on the files, in one process.
void ProcessBlankpage(benchmark::State& state, const std::vector<std::string>& files, int pages,
                      const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"--quiet"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), files.begin(), files.end());
    for (auto _ : state)
        if (RunProcess(KTO_BLANKPAGE_PATH, arguments) != 0) state.SkipWithError("blankpage failed");
    state.SetItemsProcessed(state.iterations() * pages);
}

// blankpage once per page file, as empty-page must be run.
void ProcessBlankpageEach(benchmark::State& state, const std::vector<std::string>& files,
                          const std::vector<std::string>& options = {}) {
    for (auto _ : state)
        for (const std::string& file : files) {
            std::vector<std::string> arguments = {"--quiet"};
            arguments.insert(arguments.end(), options.begin(), options.end());
            arguments.push_back(file);
            if (RunProcess(KTO_BLANKPAGE_PATH, arguments) != 0) state.SkipWithError("blankpage failed");
        }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

void BM_ProcessBlankpageG4Batch(benchmark::State& state) { ProcessBlankpage(state, {Files().g4}, kG4Pages); }
void BM_ProcessBlankpageG4PerPage(benchmark::State& state) { ProcessBlankpageEach(state, Files().g4Pages); }
void BM_ProcessBlankpageGray(benchmark::State& state) { ProcessBlankpageEach(state, {Files().gray}); }
void BM_ProcessBlankpageColour(benchmark::State& state) { ProcessBlankpageEach(state, {Files().colour}); }
void BM_ProcessBlankpageUnpreparedG4Batch(benchmark::State& state) {
    ProcessBlankpage(state, {Files().g4}, kG4Pages, {"--prepare=none"});
}
void BM_ProcessBlankpageUnpreparedGray(benchmark::State& state) {
    ProcessBlankpageEach(state, {Files().gray}, {"--prepare=none"});
}

BENCHMARK(BM_DecodeG4Tiff20Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGrayPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeColourJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgeG4Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgeGrayPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgeColourPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgeG4PagesWatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgeGrayPageWatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaLoopWatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessBlankpageG4Batch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessBlankpageG4PerPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessBlankpageGray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessBlankpageColour)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessBlankpageUnpreparedG4Batch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessBlankpageUnpreparedGray)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(KTO_EMPTY_PAGE_PATH)
// exactimage's empty-page: one page per run; exit 0 empty, 1 not empty.
void ProcessEmptyPage(benchmark::State& state, const std::vector<std::string>& files) {
    for (auto _ : state)
        for (const std::string& file : files) {
            const int code = RunProcess(KTO_EMPTY_PAGE_PATH, {"-i", file});
            if (code != 0 && code != 1) state.SkipWithError("empty-page failed");
        }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

void BM_ProcessEmptyPageG4PerPage(benchmark::State& state) { ProcessEmptyPage(state, Files().g4Pages); }
void BM_ProcessEmptyPageGray(benchmark::State& state) { ProcessEmptyPage(state, {Files().gray}); }
void BM_ProcessEmptyPageColour(benchmark::State& state) { ProcessEmptyPage(state, {Files().colour}); }

BENCHMARK(BM_ProcessEmptyPageG4PerPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessEmptyPageGray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessEmptyPageColour)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Goal: blankpage at least 3 times faster per page than empty-page, whole
// process against whole process on the same pages: the multi-page TIFF in
// one blankpage run against one empty-page run per page (it reads only the
// first page of a file); the gray and colour page one run each.
KTO_RATIO_GOAL("BM_ProcessBlankpageG4Batch/real_time", "BM_ProcessEmptyPageG4PerPage/real_time", 1.0 / 3);
KTO_RATIO_GOAL("BM_ProcessBlankpageGray/real_time", "BM_ProcessEmptyPageGray/real_time", 1.0 / 3);
KTO_RATIO_GOAL("BM_ProcessBlankpageColour/real_time", "BM_ProcessEmptyPageColour/real_time", 1.0 / 3);
// Goal: the host's guards on scripts (the count hook with its check, the
// counting allocator with its cap) cost nothing measurable on a page:
// within 3 % of the unguarded judgement. For information, their cost on
// plain Lua work, where the hook costs most.
KTO_RATIO_GOAL("BM_JudgeG4PagesWatched", "BM_JudgeG4Pages", 1.03);
KTO_RATIO_GOAL("BM_JudgeGrayPageWatched", "BM_JudgeGrayPage", 1.03);
KTO_RATIO("BM_LuaLoopWatched", "BM_LuaLoop");
// For information: blankpage started once per page as well, so that
// starting the process (about 3 ms of loading libraries, module and
// interpreter) counts for every page.
KTO_RATIO("BM_ProcessBlankpageG4PerPage/real_time", "BM_ProcessEmptyPageG4PerPage/real_time");
// For information: whole runs by default (pages prepared) against runs with
// --prepare=none of the same files (the noisy gray A4 page, one run; the 20
// G4 pages, one run). The workload benchmark's --prepare-cost mode measures
// the same on 1000 G4 pages and 300 colour JPEG pages.
KTO_RATIO("BM_ProcessBlankpageGray/real_time", "BM_ProcessBlankpageUnpreparedGray/real_time");
KTO_RATIO("BM_ProcessBlankpageG4Batch/real_time", "BM_ProcessBlankpageUnpreparedG4Batch/real_time");

}  // namespace
