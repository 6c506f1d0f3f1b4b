// The reference host's cost per page of a multi-page TIFF: files of 2,000
// and 20,000 one-pixel pages, read whole by one reader (open, then every
// page in order) and through the PageSource with two decode workers, each
// of which opens the file and goes to every other page. Goal: ten times
// the pages take at most twelve times as long (the cost per page does not
// grow with the page count).
#include "bench_support.h"

#include "fixtures/fixture_files.h"
#include "fixtures/sample_writers.h"
#include "host/batch/page_source.h"
#include "host/decode/scan_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace blankpage::page;
using namespace blankpage::decode;
using namespace blankpage::batch;

namespace {

// A TIFF of pages one-pixel 8-bit gray pages, made once per count.
const std::string& ManyPageFile(std::uint32_t pages) {
    static const TempFolder folder("bench-pages");
    static std::map<std::uint32_t, std::string> files;
    auto found = files.find(pages);
    if (found != files.end()) return found->second;
    std::vector<TiffPage> tiffPages(pages);
    for (std::uint32_t i = 0; i < pages; ++i)
        tiffPages[i].image = SampleImage(1, 1, 1, 8, static_cast<std::uint16_t>(i & 0xFF));
    const std::string path = folder.Path(std::to_string(pages) + "-pages.tif");
    std::string error;
    RequireMade(WriteTiff(path, tiffPages, &error), error);
    return files.emplace(pages, path).first->second;
}

void BM_ReadEveryPage(benchmark::State& state) {
    const auto pages = static_cast<std::uint32_t>(state.range(0));
    const std::string& path = ManyPageFile(pages);
    for (auto _ : state) {
        OpenResult opened = OpenScanFile(path, DecodeLimits{});
        if (opened.file == nullptr || opened.file->PageCount() != pages) std::abort();
        for (std::uint32_t i = 0; i < pages; ++i)
            if (opened.file->ReadPage(i).record == nullptr) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * pages);
}

void BM_PageSourceTwoWorkers(benchmark::State& state) {
    const auto pages = static_cast<std::uint32_t>(state.range(0));
    const std::string& path = ManyPageFile(pages);
    for (auto _ : state) {
        PageSource source({path}, DecodeLimits{}, 2, std::uint64_t{1} << 30);
        PageSource::Item item;
        std::uint32_t seen = 0;
        while (source.Next(&item)) {
            if (item.page.record == nullptr) std::abort();
            ++seen;
        }
        if (seen != pages) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * pages);
}

BENCHMARK(BM_ReadEveryPage)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageSourceTwoWorkers)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

KTO_RATIO_GOAL("BM_ReadEveryPage/20000", "BM_ReadEveryPage/2000", 12.0);
KTO_RATIO_GOAL("BM_PageSourceTwoWorkers/20000/real_time", "BM_PageSourceTwoWorkers/2000/real_time", 12.0);

}  // namespace
