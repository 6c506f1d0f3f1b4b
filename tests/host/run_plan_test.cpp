// The run's plan: what --explain names, the routes of a verdict, the
// processes of a run, and the plan, the tasks and the judged pages as the
// worker processes exchange them (every field through, a file's facts once
// per worker, bytes that are none of these refused).
#include "fixtures/variant_catalog.h"
#include "host/batch/page_source.h"
#include "host/batch/page_tasks.h"
#include "host/cli/make_run_plan.h"
#include "host/judge/judged_page.h"
#include "host/system/worker_processes.h"
#include "host/workers/worker_protocol.h"
#include "host_test_support.h"
#include "status_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace blankpage;

// Checks run planning without starting a run. Command-line options go through cli::MakeRunPlan and
// the resulting plan is compared field by field, while output routes, kept formats, process counts
// and pixel-byte totals are checked against tables of cases. The closing tests encode a value,
// decode the bytes as the receiving process would, and compare what arrives with what was sent.
// The tests share no state, as each builds its own options, plan and temporary folder. Order
// matters inside a test: decoding worker tasks, for one, fills a table of known files that the
// next call relies on.
cli::Options ExplainOptions(const std::string& explain) {
    cli::Options options;
    options.inputs = {"scan.tif"};
    options.explain = explain;
    return options;
}

// In these cases a .png ending in either letter case means one picture, and a trailing slash or a
// name without a dot means a folder. Another ending, such as .tif or .d, is unusable unless a
// folder of that name already exists.
TEST(RunPlan, WhatExplainNamesIsDecidedOnce) {
    TempFolder folder;
    const std::string dotted = folder.Path("pictures.v2");
    // The folder has to exist before MakeRunPlan runs. Its name, like missing.d below, seems to
    // carry an extension, and only its presence on disk turns the answer from Unusable into
    // Folder.
    ASSERT_EQ(mkdir(dotted.c_str(), 0700), 0);
    const struct {
        std::string name;
        judge::ExplainKind kind;
    } cases[] = {
        {"", judge::ExplainKind::None},
        {"one.png", judge::ExplainKind::OnePicture},
        {"ONE.PNG", judge::ExplainKind::OnePicture},
        {"pictures", judge::ExplainKind::Folder},
        {"out/pictures.tif/", judge::ExplainKind::Folder},
        {dotted, judge::ExplainKind::Folder},  // an existing folder, whatever its name
        {"tiles.tif", judge::ExplainKind::Unusable},
        {folder.Path("missing.d"), judge::ExplainKind::Unusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const batch::RunPlan plan = cli::MakeRunPlan(ExplainOptions(c.name));
        EXPECT_EQ(plan.judge.explain.kind, c.kind);
        // The target stays exactly as typed for each kind, a trailing slash and an unusable name
        // included.
        EXPECT_EQ(plan.judge.explain.target, c.name);
    }
}

// The default steps unless --prepare says otherwise; --sensitive adds faint
// to them (to none with --prepare=none).
TEST(RunPlan, SensitiveAddsFaintToTheStepsOfPrepare) {
    const struct {
        bool sensitive;
        // Not given and none are different cases: nullptr leaves options.prepare at its defaults,
        // while none empties it.
        const char* prepare;  // --prepare=LIST; nullptr: not given
        // The expected text has a fixed order with faint last. Asking for faint twice, by
        // --sensitive and by --prepare, still lists it once.
        const char* steps;
    } cases[] = {
        {false, nullptr, "holes,borders,margins,paper"},
        {false, "none", ""},
        {true, "none", "faint"},
        {false, "holes", "holes"},
        {true, nullptr, "holes,borders,margins,paper,faint"},
        {true, "holes,borders,margins,paper,showthrough", "holes,borders,margins,paper,showthrough,faint"},
        {true, "faint", "faint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sensitive ? "--sensitive " : "") + (c.prepare != nullptr ? c.prepare : "-"));
        cli::Options options;
        options.inputs = {"a.tif"};
        options.sensitive = c.sensitive;
        // None is set here as an empty PrepareSteps, so the parser is called only for lists that
        // name steps.
        if (c.prepare != nullptr && std::string(c.prepare) == "none") {
            options.prepare = prepare::PrepareSteps{};
        } else if (c.prepare != nullptr) {
            ASSERT_TRUE(prepare::ParsePrepareSteps(c.prepare, &options.prepare).ok());
        }
        EXPECT_EQ(prepare::PrepareStepsText(cli::MakeRunPlan(options).judge.prepare), c.steps);
    }
}

TEST(RunPlan, TheOptionsReachTheirParts) {
    cli::Options options;
    options.inputs = {"a.tif", "b.pdf"};
    options.filesFrom = {"-"};
    options.json = true;
    // The upper-case ending here and the longer .tiff below check that the output format is taken
    // from the name whatever its letter case or spelling.
    options.removeBlank = "kept.PDF";
    options.blankPages = "blanks.tiff";
    options.review = "review.tif";
    options.keepUncertain = true;
    options.explain = "pictures/";
    // Both ends of a range belong to it, so these two choose pages 2, 3, 4 and 9.
    options.explainPages = {cli::PageRange{2, 4}, cli::PageRange{9, 9}};
    options.explainScale = 0.25;
    options.report = "report.html";
    options.script = "mine.lua";
    options.module = "module.so";
    options.scriptTimeoutSeconds = 2.5;
    options.pageTimeoutSeconds = 7;
    options.scriptMemoryBytes = 1000;
    options.allowCModules = true;
    options.maxMemoryBytes = 5000;
    options.limits.resolution = 150;
    options.jobs = 3;
    // Quiet is set here, so the verbose runs at the end of this test must set it again for each
    // case.
    options.quiet = options.force = options.skipUnreadable = true;
    const batch::RunPlan plan = cli::MakeRunPlan(options);
    EXPECT_EQ(plan.inputs.inputs, options.inputs);
    EXPECT_EQ(plan.inputs.filesFrom, options.filesFrom);
    EXPECT_TRUE(plan.judge.json);
    EXPECT_EQ(plan.judge.outputs.kept.format, encode::OutputFormat::Pdf);
    EXPECT_EQ(plan.judge.outputs.blanks.format, encode::OutputFormat::Tiff);
    EXPECT_EQ(plan.judge.outputs.review.target, "review.tif");
    EXPECT_TRUE(plan.judge.outputs.keepUncertain);
    // Nothing set above bears this name: the plan works it out from the other options, here in a
    // run that asks for a report.
    EXPECT_TRUE(plan.judge.thumbnails);
    EXPECT_EQ(plan.pictures.report, "report.html");
    EXPECT_EQ(plan.pictures.scale, 0.25);
    const judge::ExplainPlan& explain = plan.judge.explain;
    // Going from 1 to 10 covers the neighbours of both ranges, so an end that is off by one shows
    // up at page 1, 5, 8 or 10.
    for (std::uint32_t page = 1; page <= 10; ++page)
        EXPECT_EQ(explain.Chooses(page), (page >= 2 && page <= 4) || page == 9) << page;
    EXPECT_TRUE(judge::ExplainPlan{}.Chooses(7));  // none chosen: every page
    EXPECT_EQ(plan.script.path, "mine.lua");
    EXPECT_EQ(plan.script.module, "module.so");
    EXPECT_EQ(plan.script.limits.timeoutSeconds, 2.5);
    EXPECT_EQ(plan.script.limits.memoryBytes, 1000u);
    EXPECT_TRUE(plan.script.limits.allowCModules);
    EXPECT_EQ(plan.decode.maxMemoryBytes, 5000u);
    EXPECT_EQ(plan.decode.limits.resolution, 150u);
    // The page's time bounds its decoding, drawing and judging.
    EXPECT_EQ(plan.decode.limits.pageSeconds, 7);
    EXPECT_EQ(plan.judge.pageSeconds, 7);
    // Rendered pages are drawn by this very program, in its drawer mode.
    EXPECT_EQ(plan.decode.limits.drawer, system::ExecutablePath());
    // The comparison above would also hold if both paths were empty, so the drawer's path is
    // checked to be there.
    EXPECT_FALSE(plan.decode.limits.drawer.empty());
    EXPECT_EQ(plan.processes.jobsAsked, 3u);
    EXPECT_TRUE(plan.quiet && plan.force && plan.skipUnreadable);
    // The module's announcement needs --verbose, and --quiet wins over it.
    EXPECT_FALSE(plan.announceModule);
    for (const bool quiet : {false, true}) {
        // Works on a copy, so that each round changes only verbose and quiet and keeps the other
        // options.
        cli::Options verbose = options;
        verbose.verbose = true;
        verbose.quiet = quiet;
        EXPECT_EQ(cli::MakeRunPlan(verbose).announceModule, !quiet) << quiet;
    }
}

// Uncertainty alone decides review, whatever the other routes are. A page goes to exactly one of
// kept and blanks: a blank one goes to blanks, unless it is uncertain and keepUncertain is set.
// Then, as in the row true, true, true, it goes to kept and review and is marked keptUncertain.
TEST(RunPlan, RoutesOfEveryVerdict) {
    const struct {
        bool blank, uncertain, keepUncertain;
        // The routes expected when all three outputs have a target.
        bool kept, blanks, review, keptUncertain;
    } cases[] = {
        {false, false, false, true, false, false, false}, {true, false, false, false, true, false, false},
        {false, true, false, true, false, true, false},   {true, true, false, false, true, true, false},
        {true, true, true, true, false, true, true},      {true, false, true, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.blank) + std::to_string(c.uncertain) + std::to_string(c.keepUncertain));
        judge::OutputsPlan outputs;
        outputs.kept.target = "kept.pdf";
        outputs.blanks.target = "blanks.pdf";
        outputs.review.target = "review.pdf";
        outputs.keepUncertain = c.keepUncertain;
        const judge::PageRoutes routes = judge::RouteOf(outputs, c.blank, c.uncertain);
        EXPECT_EQ(routes.kept, c.kept);
        EXPECT_EQ(routes.blanks, c.blanks);
        EXPECT_EQ(routes.review, c.review);
        EXPECT_EQ(routes.keptUncertain, c.keptUncertain);
        // Outputs not asked for take nothing.
        const judge::PageRoutes none = judge::RouteOf(judge::OutputsPlan{}, c.blank, c.uncertain);
        // A default plan has no targets, so even a verdict that would choose an output must leave
        // all three routes off.
        EXPECT_FALSE(none.kept || none.blanks || none.review);
    }
}

// With a folder as output, PDF and TIFF inputs keep their own format and other kinds take
// otherInputs: a JPEG becomes TIFF when that is Tiff. In place, otherInputs is not used, so a PNG
// gives Unknown even though Pdf is set.
TEST(RunPlan, OneOutputPerInputKeepsEachInputsFormat) {
    using Kind = page::ScanFileKind;
    using Format = encode::OutputFormat;
    const struct {
        judge::PerInputKind perInput;
        Format others;
        Kind input;
        Format kept;
    } cases[] = {
        {judge::PerInputKind::Folder, Format::Pdf, Kind::Pdf, Format::Pdf},
        {judge::PerInputKind::Folder, Format::Pdf, Kind::Tiff, Format::Tiff},
        {judge::PerInputKind::Folder, Format::Pdf, Kind::Png, Format::Pdf},
        {judge::PerInputKind::Folder, Format::Tiff, Kind::Jpeg, Format::Tiff},
        {judge::PerInputKind::Folder, Format::Tiff, Kind::Pdf, Format::Pdf},
        {judge::PerInputKind::InPlace, Format::Pdf, Kind::Tiff, Format::Tiff},
        {judge::PerInputKind::InPlace, Format::Pdf, Kind::Png, Format::Unknown},  // left as it is or not at all
        {judge::PerInputKind::None, Format::Pdf, Kind::Png, Format::Tiff},        // --remove-blank's, by its name
    };
    for (const auto& c : cases) {
        judge::OutputsPlan outputs;
        outputs.perInput.kind = c.perInput;
        outputs.perInput.otherInputs = c.others;
        // Only the None case gets a kept output of its own. In the others Keeps() and the routes
        // below must hold through perInput alone.
        if (c.perInput == judge::PerInputKind::None) outputs.kept = judge::PageOutputPlan{"k.tif", Format::Tiff};
        EXPECT_EQ(outputs.KeptFormatFor(c.input), c.kept)
            << static_cast<int>(c.perInput) << " " << static_cast<int>(c.input);
        EXPECT_TRUE(outputs.Keeps() && outputs.WritesPages());
        EXPECT_TRUE(judge::RouteOf(outputs, false, false).kept);
        // Writing one output per input does not change the verdict's effect: a page that is surely
        // blank is still left out.
        EXPECT_FALSE(judge::RouteOf(outputs, true, false).kept);
    }
}

TEST(RunPlan, ProcessesAreSetOnceThePagesAreKnown) {
    // This is 8,699,840 bytes, one per pixel. The cases scale it: divided by 8 for 1-bit pages, by
    // 2 for 1-bit pages at 600 dpi (four times the pixels), and times 12 for colour at 600 dpi
    // (four times the pixels, three bytes each). The braces make the product 64 bits wide.
    constexpr std::uint64_t kA4At300 = std::uint64_t{2480} * 3508;  // the bytes of a gray A4 page at 300 dpi
    // Without --jobs or a script, the count is the smallest of the cores, the pages divided by 4
    // and the total bytes divided by 32 MiB, rounded down but at least 1. For 100 1-bit pages at
    // 300 dpi, 108,748,000 bytes give 3. For 20 colour pages at 600 dpi the bytes would allow 62,
    // but 20 / 4 gives 5. Thirty 1-bit pages stay just under 32 MiB, so one process does them.
    const struct {
        const char* what;
        // Zero means that --jobs was not given. A given number wins over the script rule and the
        // size rules, but it is cut to the number of pages and has no effect where worker
        // processes are not available.
        unsigned jobs;
        const char* script;
        unsigned cores;
        std::uint64_t pages;
        std::uint64_t pageBytes;
        bool available;
        unsigned workers;
    } cases[] = {
        {"--jobs, fewer pages", 8, "", 16, 5, kA4At300, true, 5},
        {"--jobs", 3, "mine.lua", 16, 500, kA4At300, true, 3},
        {"a user's script", 0, "mine.lua", 16, 500, kA4At300, true, 1},
        {"one per 32 MiB: 1-bit pages at 300 dpi", 0, "", 16, 100, kA4At300 / 8, true, 3},
        {"one per 32 MiB: 1-bit pages at 600 dpi", 0, "", 16, 20, kA4At300 / 2, true, 2},
        {"one per 32 MiB: gray pages at 300 dpi", 0, "", 16, 16, kA4At300, true, 4},
        {"one per 4 pages: colour pages at 600 dpi", 0, "", 16, 20, 12 * kA4At300, true, 5},
        {"the cores", 0, "", 4, 1000, kA4At300, true, 4},
        {"a small run", 0, "", 16, 30, kA4At300 / 8, true, 1},
        {"a few large pages", 0, "", 16, 3, 100 * kA4At300, true, 1},
        {"no worker processes here", 8, "", 16, 500, kA4At300, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        batch::RunPlan plan;
        plan.processes.jobsAsked = c.jobs;
        plan.script.path = c.script;
        // The fourth argument is the total for the whole run, not the size of one page, hence the
        // product.
        cli::PlanProcesses(&plan, c.cores, c.pages, c.pages * c.pageBytes, c.available);
        EXPECT_EQ(plan.processes.workers, c.workers);
        // The run's own decode threads are expected as for a single process, whatever number of
        // workers came out. The threads of each worker are a separate number, held between 1 and 4
        // below.
        EXPECT_EQ(plan.processes.decodeThreads, batch::DecodeThreadsFor(c.cores, c.pages, 1));
        EXPECT_GE(plan.processes.workerDecodeThreads, 1u);
        EXPECT_LE(plan.processes.workerDecodeThreads, 4u);
    }
}

TEST(RunPlan, ThePixelBytesToJudgeAreThePagesOwnAndAGrayA4PageForEachUnknown) {
    TempFolder folder;
    const Variant& g4 = FindVariant("tiff-bw-g4-miniswhite");
    const Variant& png = FindVariant("png-gray8");
    std::string error;
    // Both widths are multiples of 8, so the 1-bit rows fill whole bytes: 32 x 20 gives 80 bytes
    // and 40 x 50 gives 250, 330 in all.
    ASSERT_TRUE(
        WriteVariant(g4, {RandomPage(g4, 32, 20, 1), RandomPage(g4, 40, 50, 2)}, folder.Path("two.tif"), &error))
        << error;
    ASSERT_TRUE(WriteVariant(png, {RandomPage(png, 16, 16, 3)}, folder.Path("one.png"), &error)) << error;
    const struct {
        const char* what;
        std::vector<std::string> inputs;
        bool secondTiffPageOnly;
        std::uint64_t pixelBytes;
    } cases[] = {
        {"a TIFF file's 1-bit pages", {"two.tif"}, false, 32 * 20 / 8 + 40 * 50 / 8},
        {"an 8-bit PNG page, an unreadable file",
         {"one.png", "missing.tif"},
         false,
         16 * 16 + batch::kAssumedPageBytes},
        {"a page of the TIFF file kept: its file's average", {"two.tif"}, true, (32 * 20 / 8 + 40 * 50 / 8) / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        for (const std::string& input : c.inputs) paths.push_back(folder.Path(input));
        // Listing succeeds even when a path cannot be read. That file still counts as one page of
        // the assumed size, which is what the PNG case adds to its 256 bytes.
        page::Result<batch::PageTasks> listed = batch::PageTasks::List(paths, page::DecodeLimits{});
        ASSERT_TRUE(listed.ok()) << listed.status().message();
        batch::PageTasks tasks = std::move(listed).value();
        // Task indexes start at 0, so this keeps the second page. Its own size would be 250 bytes,
        // but the file's average is counted: 330 / 2 = 165.
        if (c.secondTiffPageOnly)
            tasks.Keep([](const batch::PageTask& task, const page::FileFacts&) { return task.index == 1; });
        EXPECT_EQ(tasks.PixelBytesToJudge(), c.pixelBytes);
    }
}

TEST(RunPlan, AWorkerReceivesThePlanWithoutTheInputs) {
    batch::RunPlan plan;
    plan.inputs.inputs = {"a.tif"};
    plan.judge.json = true;
    // The byte 0xff never occurs in valid UTF-8, while a POSIX path may hold it, so paths have to
    // cross as raw bytes. The character after such an escape must not be a hex digit, or the
    // compiler would read it as part of the escape.
    plan.judge.outputs.kept = judge::PageOutputPlan{"k\xff.pdf", encode::OutputFormat::Pdf};
    plan.judge.outputs.review = judge::PageOutputPlan{"r.tif", encode::OutputFormat::Tiff};
    plan.judge.outputs.keepUncertain = true;
    plan.judge.outputs.perInput =
        judge::PerInputPlan{judge::PerInputKind::Folder, "out\xff", encode::OutputFormat::Tiff, ".b\xffk"};
    plan.judge.explain.kind = judge::ExplainKind::Folder;
    plan.judge.explain.target = "pictures";
    plan.judge.explain.pages = {{1, 3}, {7, 7}};
    plan.judge.thumbnails = true;
    plan.judge.prepare.holes = plan.judge.prepare.showThrough = plan.judge.prepare.faint = true;
    // The length is given because a plain C string would end at the zero byte: 6 + 1 + 4 = 11
    // characters. Script text may hold zero bytes and must arrive whole.
    plan.script.text = std::string("return\0true", 11);
    plan.script.chunkName = "@mine.lua";
    plan.script.module = "module.so";
    plan.script.limits = judge::ScriptLimits{1.5, 4096, true};
    plan.pictures.scale = 0.75;
    plan.decode.limits.maxPixels = 1234;
    plan.decode.limits.resolution = 600;
    plan.decode.limits.keepJpegBytes = true;
    plan.decode.limits.pageSeconds = 2.5;
    plan.decode.limits.drawer = "/usr/bin/blank\xffpage";
    plan.judge.pageSeconds = 2.5;
    plan.decode.limits.keepTiffData = true;
    plan.decode.maxMemoryBytes = 99;
    plan.processes.workerDecodeThreads = 3;
    plan.quiet = plan.force = plan.announceModule = true;
    batch::RunPlan received;
    std::string error;
    ASSERT_TRUE(IsOk(batch::DecodeWorkerPlan(batch::EncodeWorkerPlan(plan), &received), &error)) << error;
    // The inputs are left out on purpose: a worker is told its pages through tasks, not through
    // the plan.
    EXPECT_TRUE(received.inputs.inputs.empty());
    EXPECT_TRUE(received.judge.json);
    EXPECT_EQ(received.judge.outputs.kept.target, "k\xff.pdf");
    EXPECT_EQ(received.judge.outputs.kept.format, encode::OutputFormat::Pdf);
    EXPECT_EQ(received.judge.outputs.review.format, encode::OutputFormat::Tiff);
    EXPECT_EQ(received.judge.outputs.perInput.kind, judge::PerInputKind::Folder);
    EXPECT_EQ(received.judge.outputs.perInput.folder, "out\xff");
    EXPECT_EQ(received.judge.outputs.perInput.otherInputs, encode::OutputFormat::Tiff);
    EXPECT_EQ(received.judge.outputs.perInput.backupSuffix, ".b\xffk");
    // An output that was never set must arrive as not given, rather than as one with an empty name
    // that counts as given.
    EXPECT_FALSE(received.judge.outputs.blanks.Given());
    EXPECT_TRUE(received.judge.outputs.keepUncertain);
    EXPECT_EQ(received.judge.explain.kind, judge::ExplainKind::Folder);
    EXPECT_EQ(received.judge.explain.target, "pictures");
    EXPECT_EQ(received.judge.explain.pages, plan.judge.explain.pages);
    EXPECT_TRUE(received.judge.thumbnails);
    EXPECT_EQ(received.judge.prepare, plan.judge.prepare);
    EXPECT_EQ(received.script.text, plan.script.text);
    EXPECT_EQ(received.script.chunkName, "@mine.lua");
    EXPECT_EQ(received.script.module, "module.so");
    EXPECT_EQ(received.script.limits.timeoutSeconds, 1.5);
    EXPECT_EQ(received.script.limits.memoryBytes, 4096u);
    EXPECT_TRUE(received.script.limits.allowCModules);
    EXPECT_EQ(received.pictures.scale, 0.75);
    EXPECT_EQ(received.decode.limits.maxPixels, 1234u);
    EXPECT_EQ(received.decode.limits.resolution, 600u);
    EXPECT_TRUE(received.decode.limits.keepJpegBytes);
    EXPECT_EQ(received.decode.limits.pageSeconds, 2.5);
    EXPECT_EQ(received.decode.limits.drawer, "/usr/bin/blank\xffpage");
    // The deadline is a pointer, which would mean nothing in another process, so it arrives as
    // null. The page's seconds travel instead.
    EXPECT_EQ(received.decode.limits.deadline, nullptr);
    EXPECT_EQ(received.judge.pageSeconds, 2.5);
    EXPECT_TRUE(received.decode.limits.keepTiffData);
    EXPECT_EQ(received.decode.maxMemoryBytes, 99u);
    EXPECT_EQ(received.processes.workerDecodeThreads, 3u);
    EXPECT_TRUE(received.quiet && received.force && received.announceModule);
    // These two were not set in the plan that was sent, which shows that the flags do not get
    // mixed up on the way.
    EXPECT_FALSE(received.progress || received.skipUnreadable);
    for (const std::string& bytes : {std::string(), std::string("\xa1\x61\x61", 3), std::string("not cbor at all")}) {
        // Cleared in each round, so that a message from the round before cannot pass for this
        // one's.
        error.clear();
        EXPECT_FALSE(IsOk(batch::DecodeWorkerPlan(bytes, &received), &error));
        EXPECT_FALSE(error.empty());
    }
}

// A file's facts travel with the first task that has withFile set. The receiver stores them in
// KnownFiles, and later tasks refer to that entry, so the same KnownFiles has to be passed to each
// decode call in turn.
TEST(RunPlan, AWorkerIsGivenAFilesFactsOnceAndSharesThem) {
    auto file = std::make_shared<page::FileFacts>();
    file->path = "scan\xfe.tif";
    file->input = 4;
    file->pages = 3;
    file->kind = page::ScanFileKind::Tiff;
    file->notice = "repaired";
    auto index = std::make_shared<page::PageIndex>();
    index->offsets = {8, 900, 1800};
    file->index = index;
    std::vector<workers::WorkerTask> sent(3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        sent[i].id = page::PageId{file, i + 1, 10 + i};
        // Only the first task carries the facts, so the tasks from the second on cannot be
        // understood by a receiver that has not seen it.
        sent[i].withFile = i == 0;
        sent[i].picture = "p" + std::to_string(i);
        sent[i].onePictureWanted = i == 1;
    }
    // Kept across all the decode calls below. The refused first call must leave it fit for the
    // full list that follows.
    workers::KnownFiles files;
    std::vector<workers::WorkerTask> got;
    // The later tasks alone name a file whose facts never came.
    EXPECT_FALSE(workers::DecodeWorkerTasks(workers::EncodeWorkerTasks(
                                                std::vector<workers::WorkerTask>(sent.begin() + 1, sent.end())),
                                            &files, &got)
                     .ok());
    ASSERT_TRUE(workers::DecodeWorkerTasks(workers::EncodeWorkerTasks(sent), &files, &got).ok());
    ASSERT_EQ(got.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].id.task, 10 + i);
        EXPECT_EQ(got[i].id.number, i + 1);
        // Compares the pointers, not the contents: equal copies of the facts would fail here.
        EXPECT_EQ(got[i].id.file, got[0].id.file);  // one facts object for the file's pages
        EXPECT_EQ(got[i].picture, "p" + std::to_string(i));
        EXPECT_EQ(got[i].onePictureWanted, i == 1);
    }
    const page::FileFacts& facts = *got[0].id.file;
    EXPECT_EQ(facts.path, file->path);
    EXPECT_EQ(facts.input, 4u);
    EXPECT_EQ(facts.pages, 3u);
    EXPECT_EQ(facts.kind, page::ScanFileKind::Tiff);
    // Stops the test here if the index did not arrive, because the next line dereferences it.
    ASSERT_NE(facts.index, nullptr);
    EXPECT_EQ(facts.index->offsets, index->offsets);
    EXPECT_EQ(got[0].id.Notice(), "repaired");
    EXPECT_EQ(got[1].id.Notice(), "");  // told on the file's first page only
    // A later chunk names the file by its place.
    ASSERT_TRUE(workers::DecodeWorkerTasks(workers::EncodeWorkerTasks({sent[2]}), &files, &got).ok());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id.Path(), file->path);
    EXPECT_FALSE(workers::DecodeWorkerTasks("\x01\x02", &files, &got).ok());
}

// The file's facts stay behind: the receiver gets the task number 77 and the page number 2, and
// has to find the file again from the task. The verdict, the evidence, the finished line and the
// thumbnail do travel.
TEST(RunPlan, AJudgedPageTravelsWithItsTaskAndNumberOnly) {
    judge::JudgedPage page;
    page.kind = judge::JudgedPage::Kind::Judged;
    auto file = std::make_shared<page::FileFacts>();
    file->path = "scan.tif";
    page.id = page::PageId{file, 2, 77};
    page.blank = true;
    page.analysed = true;
    page.evidence.uncertain = true;
    page.evidence.why = "paper level 150";
    page.evidence.contentTiles = 3;
    page.evidence.hasBox = true;
    page.evidence.boxWidth = 0.25;
    page.line = "scan.tif: page 2: blank";
    // A run of 0x89 bytes is not valid UTF-8, so the thumbnail has to cross as bytes, and all 1000
    // of them are compared.
    page.pictures.thumbnail = std::string(1000, '\x89');
    page.pictureWork = std::make_unique<judge::PictureWork>();  // never leaves its process
    judge::JudgedPage got;
    std::string error;
    ASSERT_TRUE(IsOk(judge::DecodeJudgedPage(judge::EncodeJudgedPage(page), &got), &error)) << error;
    EXPECT_EQ(got.kind, judge::JudgedPage::Kind::Judged);
    EXPECT_EQ(got.id.task, 77u);
    EXPECT_EQ(got.id.number, 2u);
    EXPECT_EQ(got.id.file, nullptr);  // the run puts its own identity back
    EXPECT_TRUE(got.blank && got.analysed && got.evidence.uncertain && got.evidence.hasBox);
    EXPECT_EQ(got.evidence.why, "paper level 150");
    EXPECT_EQ(got.evidence.contentTiles, 3);
    EXPECT_EQ(got.evidence.boxWidth, 0.25);
    EXPECT_EQ(got.line, page.line);
    EXPECT_EQ(got.pictures.thumbnail, page.pictures.thumbnail);
    // The sender's pointer was set, so null here shows that the work was left out, not that there
    // was none.
    EXPECT_EQ(got.pictureWork, nullptr);
    EXPECT_FALSE(IsOk(judge::DecodeJudgedPage("short", &got), &error));
}

}  // namespace
