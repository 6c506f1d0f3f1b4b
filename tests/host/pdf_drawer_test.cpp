// The PDF renderer with its drawer process (the built blankpage in its
// drawer mode), through the PDF reader: a page drawn in the drawer is the
// page drawn in this process, byte for byte, at resolutions whose rows
// Poppler pads and whose rows it does not, its pixels copied out of the
// drawer or sent on its socket; a page over its time, a drawer that
// crashes and a drawer out of memory are that page's error, and the next
// page is drawn by a new drawer.
#include "fixtures/runaway_pdfs.h"
#include "host/decode/pdf_drawer.h"
#include "host/decode/scan_file.h"
#include "host_test_support.h"
#include "status_testing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::decode;
using namespace std::chrono_literals;

namespace {

std::string Written(const TempFolder& folder, const std::string& name, const std::string& bytes) {
    WriteWholeFile(folder.Path(name), bytes);
    return folder.Path(name);
}

// Reads page index of the PDF at path under limits, in a deadline of
// pageSeconds (0: none).
PageResult ReadPdfPage(const std::string& path, std::uint32_t index, DecodeLimits limits, double pageSeconds = 0) {
    PageDeadline deadline(pageSeconds);
    limits.deadline = &deadline;
    OpenResult opened = OpenScanFile(path, limits);
    if (opened.file == nullptr) return PageResult{nullptr, opened.status.Prefixed("open: ")};
    return opened.file->ReadPage(index);
}

DecodeLimits WithDrawer() {
    DecodeLimits limits;
    limits.drawer = kBlankpagePath;
    return limits;
}

// This process's drawer, once it runs; -1 when none does.
pid_t Drawer(std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        for (const ProcessInfo& process : DescendantsOf(getpid()))
            if (Contains(process.commandLine, "--pdf-drawer-process")) return process.pid;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

// The next page after a failure comes from a drawer that works.
void ExpectTheNextPageIsDrawn(const std::string& text) {
    const PageResult next = ReadPdfPage(text, 1, WithDrawer());
    ASSERT_NE(next.record, nullptr) << next.status.message();
    EXPECT_EQ(next.source, PixelSource::Rendered);
}

TEST(PdfDrawer, PagesDrawnInTheDrawerAreThoseDrawnInThisProcess) {
    TempFolder folder;
    const std::string text = Written(folder, "text.pdf", TextPdfBytes(2));
    // 288 dpi: rows of 2380 pixels, as Poppler lays them; 100 dpi: 826, padded to 828.
    for (const std::uint32_t dpi : {288u, 100u})
        for (const bool socket : {false, true}) {
            SCOPED_TRACE("dpi " + std::to_string(dpi) + (socket ? ", through the socket" : ", copied"));
            PdfDrawer::SendPixelsThroughTheSocketForTesting(socket);
            DecodeLimits here;
            here.resolution = dpi;
            DecodeLimits there = WithDrawer();
            there.resolution = dpi;
            for (std::uint32_t index = 0; index < 2; ++index) {
                const PageResult own = ReadPdfPage(text, index, here);
                const PageResult drawn = ReadPdfPage(text, index, there);
                ASSERT_NE(own.record, nullptr) << own.status.message();
                ASSERT_NE(drawn.record, nullptr) << drawn.status.message();
                EXPECT_EQ(drawn.source, PixelSource::Rendered);
                const BitmapData& a = *own.record;
                const BitmapData& b = *drawn.record;
                ASSERT_EQ(b.width, a.width);
                ASSERT_EQ(b.height, a.height);
                EXPECT_EQ(b.width, dpi == 288 ? 2380u : 826u);
                EXPECT_EQ(b.format, a.format);
                EXPECT_EQ(b.resolution, dpi);
                EXPECT_EQ(std::memcmp(a.pixels, b.pixels, std::size_t{a.stride} * a.height), 0);
            }
        }
    PdfDrawer::SendPixelsThroughTheSocketForTesting(false);
}

TEST(PdfDrawer, APageOverItsTimeIsItsErrorAndTheNextIsDrawn) {
    TempFolder folder;
    const std::string forms = Written(folder, "forms.pdf", RunawayPdfBytes(RunawayPdf::RecursiveForms));
    const std::string text = Written(folder, "text.pdf", TextPdfBytes(2));
    const auto start = std::chrono::steady_clock::now();
    const PageResult page = ReadPdfPage(forms, 0, WithDrawer(), 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(page.record, nullptr);
    EXPECT_TRUE(page.status.Is(Failure::Input));
    EXPECT_EQ(page.status.message(), "the page took longer than 1 second to be drawn (--page-timeout)");
    EXPECT_LT(seconds, 1 + 20.0);  // it ends: a loaded machine may take its time to notice
    ExpectTheNextPageIsDrawn(text);
}

TEST(PdfDrawer, ADrawerThatCrashesCostsItsPageAlone) {
    TempFolder folder;
    const std::string forms = Written(folder, "forms.pdf", RunawayPdfBytes(RunawayPdf::RecursiveForms));
    const std::string text = Written(folder, "text.pdf", TextPdfBytes(2));
    ExpectTheNextPageIsDrawn(text);  // a drawer runs
    const pid_t drawer = Drawer(10s);
    ASSERT_NE(drawer, -1);
    // The crash comes while it draws the forms, as an assertion in Poppler
    // would (a SIGSEGV is what AddressSanitizer turns into an exit code).
    std::thread crash([drawer] {
        std::this_thread::sleep_for(500ms);
        kill(drawer, SIGABRT);
    });
    const PageResult page = ReadPdfPage(forms, 0, WithDrawer(), 20);
    crash.join();
    EXPECT_EQ(page.record, nullptr);
    EXPECT_TRUE(page.status.Is(Failure::Input));
    EXPECT_TRUE(Contains(page.status.message(),
                         "the PDF renderer's process ended on the page (killed by signal 6 (Aborted)): "
                         "Poppler crashed"))
        << page.status.message();
    ExpectTheNextPageIsDrawn(text);
    EXPECT_NE(Drawer(0s), drawer);
}

TEST(PdfDrawer, MemoryBeyondTheDrawersLimitIsThePagesError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the drawer's memory is not limited under AddressSanitizer";
#endif
    TempFolder folder;
    const std::string saves = Written(folder, "saves.pdf", RunawayPdfBytes(RunawayPdf::NestedSaves));
    const std::string text = Written(folder, "text.pdf", TextPdfBytes(2));
    // A budget of 64 MiB: the drawer may allocate 320 MiB, the saves want gigabytes.
    MemoryBudget budget(std::uint64_t{64} << 20);
    BudgetTurn turn{&budget, 0};
    DecodeLimits limits = WithDrawer();
    limits.memory = &turn;
    const PageResult page = ReadPdfPage(saves, 0, limits, 60);
    budget.EndTurn(0);
    EXPECT_EQ(page.record, nullptr);
    EXPECT_TRUE(page.status.Is(Failure::OutOfMemory)) << page.status.message();
    EXPECT_EQ(page.status.message(),
              "the PDF renderer ran out of memory drawing the page, over the 320.0 MiB (--max-memory and 256.0 MiB) "
              "it may allocate");
    ExpectTheNextPageIsDrawn(text);
}

}  // namespace
