// Allocation failures while files are read, made by this test's own
// operator new (a test binary of its own): a PDF page that runs out of
// memory is that page's error and the next page is read whole (the
// document is read again), with the budget whole; a file that runs out of
// memory while the run's pages are listed is that file's error and the
// next file is listed.
#include "fixtures/pdf_fixtures.h"
#include "host/batch/page_tasks.h"
#include "host/decode/scan_file.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations of at least this many bytes fail while it is not 0; with
// gFailOnce, only the first of them.
std::atomic<std::size_t> gFailFrom{0};
std::atomic<bool> gFailOnce{false};

}  // namespace

void* operator new(std::size_t bytes) {
    const std::size_t from = gFailFrom.load();
    if (from != 0 && bytes >= from) {
        if (gFailOnce.load()) gFailFrom.store(0);
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

using namespace blankpage;

namespace {

// A 2048 x 2048 gray page, its samples Flate-compressed (4 MiB inflated).
std::string LargeScan(const TempFolder& folder) {
    constexpr std::uint32_t kSide = 2048;
    std::string samples(std::size_t{kSide} * kSide, '\xFF');
    for (std::size_t i = 0; i < samples.size(); i += 7) samples[i] = '\x20';
    PdfSampleImage image;
    image.data = EncodeFlate(samples);
    image.filter = "/FlateDecode";
    image.colourSpace = "/DeviceGray";
    image.width = image.height = kSide;
    return PdfFile(folder, "large.pdf", ScannedDocument(image, 300));
}

// A little-endian TIFF of pages 1 x 1 pixel pages, every directory's strip
// the same byte.
std::string ManyPageTiff(std::uint32_t pages) {
    std::string bytes("II*\0\x0A\0\0\0\x80\0", 10);  // the first directory at 10, the pixel at 8
    auto put16 = [&](std::uint32_t v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const std::uint32_t entries[][3] = {{256, 4, 1}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                        {273, 4, 8}, {277, 3, 1}, {278, 4, 1}, {279, 4, 1}};
    const std::uint32_t count = sizeof entries / sizeof entries[0];
    for (std::uint32_t page = 0; page < pages; ++page) {
        put16(count);
        for (const auto& entry : entries) {
            put16(entry[0]);
            put16(entry[1]);
            put32(1);
            put32(entry[2]);
        }
        const auto next = static_cast<std::uint32_t>(bytes.size() + 4);
        put32(page + 1 == pages ? 0 : next);
    }
    return bytes;
}

}  // namespace

TEST(PdfMemoryFaults, APageThatRunsOutOfMemoryLeavesTheNextOneWhole) {
    TempFolder folder;
    const std::string path = LargeScan(folder);
    page::MemoryBudget budget(std::uint64_t{256} << 20);
    {
        page::BudgetTurn turn{&budget, 0};
        page::DecodeLimits limits;
        limits.memory = &turn;
        decode::OpenResult opened = decode::OpenScanFile(path, limits);
        ASSERT_NE(opened.file, nullptr) << opened.status.message();
        gFailFrom.store(std::size_t{1} << 20);  // the samples' buffer cannot grow past 1 MiB
        page::PageResult failed = opened.file->ReadPage(0);
        gFailFrom.store(0);
        budget.EndTurn(turn.turn++);
        EXPECT_EQ(failed.record, nullptr);
        EXPECT_TRUE(failed.status.Is(page::Failure::OutOfMemory)) << failed.status.message();
        EXPECT_EQ(budget.HeldBytes(), 0u);
        // The next page (here the same one again) as if nothing had happened.
        page::PageResult read = opened.file->ReadPage(0);
        budget.EndTurn(turn.turn++);
        ASSERT_NE(read.record, nullptr) << read.status.message();
        EXPECT_EQ(read.source, page::PixelSource::Image);
        EXPECT_EQ(read.record->width, 2048u);
    }
    EXPECT_EQ(budget.HeldBytes(), 0u);
}

TEST(PdfMemoryFaults, AFileThatRunsOutOfMemoryWhileListedIsItsErrorAndTheNextFileIsListed) {
    TempFolder folder;
    // 20,000 pages: the list of their places grows past 256 KiB at once.
    const std::string tiff = folder.Path("many.tif");
    WriteWholeFile(tiff, ManyPageTiff(20000));
    const std::string pdf = PdfFile(folder, "scan.pdf", ScannedDocument(WhiteFaxImage(320, 400), 100));
    gFailOnce.store(true);
    gFailFrom.store(std::size_t{256} << 10);
    page::Result<batch::PageTasks> listed = batch::PageTasks::List({tiff, pdf, tiff}, page::DecodeLimits{});
    gFailFrom.store(0);
    gFailOnce.store(false);
    ASSERT_TRUE(listed.ok()) << listed.status().message();
    const batch::PageTasks& tasks = listed.value();
    ASSERT_EQ(tasks.Files().size(), 3u);
    const page::FileFacts& failed = *tasks.Files()[0];
    EXPECT_TRUE(failed.status.Is(page::Failure::OutOfMemory)) << failed.status.message();
    EXPECT_EQ(failed.status.message(), "out of memory while listing the file's pages");
    EXPECT_EQ(failed.pages, 1u);
    EXPECT_TRUE(tasks.Files()[1]->status.ok()) << tasks.Files()[1]->status.message();
    EXPECT_EQ(tasks.Files()[1]->pages, 1u);
    EXPECT_TRUE(tasks.Files()[2]->status.ok()) << tasks.Files()[2]->status.message();
    EXPECT_EQ(tasks.Files()[2]->pages, 20000u);
    EXPECT_EQ(tasks.Size(), 1u + 1u + 20000u);
}
