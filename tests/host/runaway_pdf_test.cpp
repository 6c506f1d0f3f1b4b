// PDF pages that Poppler would draw for ever or in gigabytes, through the
// built blankpage: each (nested saves, forms that draw forms, a tiny tiling
// pattern, millions of rectangles) is that page's error once the page's
// time is up or its drawer's memory runs out, and the next file is judged,
// in one process and in worker processes; the nested saves stay within
// 600 MB under --max-memory 256M (the peak resident size of the run and
// every process it reaped); a request to stop while a page is drawn ends
// the run at once, leaving no temporary file and no drawer; a worker that
// stops answering (SIGSTOP) is ended and its page is an error while the
// run finishes. The bounds on time are generous, for a loaded machine of
// two cores: what is checked is that a run ends, never how fast.
#include "fixtures/runaway_pdfs.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The page's time the runs give (--page-timeout), and how much later than
// it a run may end on a loaded machine. Without the limit these pages take
// minutes (the forms, the tiling and the rectangles: more than 150 s each).
constexpr double kPageSeconds = 2;
constexpr double kLateSeconds = 20;

// A run's peak resident size allowed for the nested saves under --max-memory
// 256M (Poppler takes 3.2 GB for them unbounded).
constexpr long kMostKilobytes = 600 * 1024;

std::string Written(const TempFolder& folder, const std::string& name, const std::string& bytes) {
    WriteWholeFile(folder.Path(name), bytes);
    return folder.Path(name);
}

// Waits up to timeout until pid has a descendant whose command line holds
// part; its pid, or -1.
pid_t WaitForDescendant(pid_t pid, const std::string& part, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        for (const ProcessInfo& process : DescendantsOf(pid))
            if (Contains(process.commandLine, part)) return process.pid;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

bool Judged(const std::string& out, const std::string& file, int pages) {
    for (int page = 1; page <= pages; ++page)
        if (!Contains(out, file + ": page " + std::to_string(page) + ": content")) return false;
    return true;
}

TEST(RunawayPdf, EachIsItsPagesErrorAndTheNextFileIsJudged) {
    TempFolder folder;
    const std::string next = Written(folder, "next.pdf", TextPdfBytes(3));
    for (const RunawayPdf kind : kAllRunawayPdfs) {
        const std::string name = RunawayPdfName(kind);
        const std::string hostile = Written(folder, name + ".pdf", RunawayPdfBytes(kind));
        for (const char* jobs : {"1", "3"}) {
            SCOPED_TRACE(name + ", --jobs " + jobs);
            const Measured run = RunMeasured(
                {"--jobs", jobs, "--page-timeout", "2", "--max-memory", "256M", hostile, next}, folder, 120s);
            std::printf("    %s, --jobs %s: ended after %.2f s (page time %.0f s), peak resident size %.0f MiB\n",
                        name.c_str(), jobs, run.seconds, kPageSeconds, run.peakKilobytes / 1024.0);
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_LT(run.seconds, kPageSeconds + kLateSeconds);
            // The page is named, with the limit that ended it: its time, or
            // (the nested saves) the drawer's memory.
            const std::string named = hostile + ": page 1: ";
            const bool timedOut = Contains(run.err, named + "the page took longer than 2 seconds to be drawn "
                                                            "(--page-timeout)");
            const bool outOfMemory = Contains(run.err, named + "the PDF renderer ran out of memory drawing the page");
            EXPECT_TRUE(timedOut || (kind == RunawayPdf::NestedSaves && outOfMemory)) << run.err;
            EXPECT_FALSE(Contains(run.out, hostile + ": page 1: blank")) << run.out;
            EXPECT_TRUE(Judged(run.out, next, 3)) << run.out << run.err;
            if (kind == RunawayPdf::NestedSaves && !kSanitized) {
                EXPECT_LE(run.peakKilobytes, kMostKilobytes);
            }
        }
    }
}

TEST(RunawayPdf, ARequestToStopEndsADrawingAtOnce) {
    const struct {
        const char* jobs;
        int signal;
    } cases[] = {{"1", SIGTERM}, {"3", SIGTERM}, {"1", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--jobs ") + c.jobs + ", signal " + std::to_string(c.signal));
        TempFolder folder;
        const std::string hostile = Written(folder, "forms.pdf", RunawayPdfBytes(RunawayPdf::RecursiveForms));
        const std::string next = Written(folder, "next.pdf", TextPdfBytes(3));
        std::chrono::steady_clock::time_point asked{};
        pid_t drawer = -1;
        const Measured run = RunMeasured({"--jobs", c.jobs, "--page-timeout", "100", "--remove-blank",
                                          folder.Path("kept.pdf"), hostile, next},
                                         folder, 90s, [&](pid_t pid) {
                                             // A drawer at work on the forms: the text pages are drawn
                                             // in a moment, the forms never.
                                             drawer = WaitForDescendant(pid, "--pdf-drawer-process", 30s);
                                             std::this_thread::sleep_for(1500ms);
                                             asked = std::chrono::steady_clock::now();
                                             kill(pid, c.signal);
                                         });
        ASSERT_NE(drawer, -1) << "no drawer was started";
        const double seconds = std::chrono::duration<double>(run.ended - asked).count();
        std::printf("    --jobs %s: ended %.3f s after the signal\n", c.jobs, seconds);
        EXPECT_EQ(run.exitCode, 130) << run.err;
        // A safety net, not a speed goal (the seconds are printed above): a
        // run that waited for the page's time (100 s) or the forms' end
        // fails, a loaded 2-core machine that takes a few seconds does not.
        EXPECT_LT(seconds, 50.0);
        EXPECT_TRUE(Contains(run.err, "cancelled")) << run.err;
        // No output, no temporary file, no drawer left.
        std::vector<std::string> left = FilesIn(folder.Path(""));
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const std::string& name) { return name == "run.out" || name == "run.err"; }),
                   left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"forms.pdf", "next.pdf"}));
        EXPECT_NE(kill(drawer, 0), 0) << "the drawer " << drawer << " is still there";
    }
}

TEST(RunawayPdf, AWorkerThatStopsAnsweringIsEndedAndItsPageIsAnError) {
    TempFolder folder;
    std::vector<std::string> arguments = {"--jobs", "2", "--page-timeout", "1"};
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) files.push_back(Written(folder, "text" + std::to_string(i) + ".pdf", TextPdfBytes(10)));
    arguments.insert(arguments.end(), files.begin(), files.end());
    pid_t stopped = -1;
    const Measured run = RunMeasured(arguments, folder, 120s, [&](pid_t pid) {
        // The first worker, stopped once it judges (its drawer is there).
        const pid_t worker = WaitForDescendant(pid, "--worker-process", 30s);
        for (int tries = 0; worker != -1 && tries < 1500 && stopped == -1; ++tries) {
            for (const ProcessInfo& process : DescendantsOf(worker))
                if (Contains(process.commandLine, "--pdf-drawer-process")) stopped = worker;
            if (stopped == -1) std::this_thread::sleep_for(20ms);
        }
        if (stopped != -1) kill(stopped, SIGSTOP);
    });
    ASSERT_NE(stopped, -1) << "no worker came to draw";
    // Should the run have left it, it goes now.
    if (kill(stopped, 0) == 0) {
        ADD_FAILURE() << "the stopped worker " << stopped << " was left";
        kill(stopped, SIGKILL);
    }
    std::printf("    ended after %.2f s\n", run.seconds);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The page's time, the grace of 5 s, and time to spare.
    EXPECT_LT(run.seconds, 1 + 5 + kLateSeconds);
    EXPECT_TRUE(Contains(run.err, "answered nothing for")) << run.err;
    EXPECT_TRUE(Contains(run.err, "(1 second, --page-timeout) and 5 seconds more, and was ended; the page was not "
                                  "judged"))
        << run.err;
    // Every other page is judged, once.
    int judged = 0, errors = 0;
    for (const std::string& file : files)
        for (int page = 1; page <= 10; ++page) {
            const std::string name = file + ": page " + std::to_string(page) + ": ";
            judged += Contains(run.out, name + "content") ? 1 : 0;
            errors += Contains(run.err, name + "the worker process judging the page") ? 1 : 0;
        }
    EXPECT_EQ(errors, 1) << run.err;
    EXPECT_EQ(judged, 39) << run.out;
}

}  // namespace
