// Worker mode: the run's plan read from the socket, the engine set up as in
// a run of one process, a reader thread that adds the run's tasks to a
// PageSource, and the engine's thread that judges them and sends each page
// back.
#include "host/workers/worker_main.h"

#include "host/batch/console.h"
#include "host/batch/page_source.h"
#include "host/batch/run_plan.h"
#include "host/judge/judged_page.h"
#include "host/judge/module_loader.h"
#include "host/judge/page_judge.h"
#include "host/judge/script_host.h"
#include "host/page/memory_budget.h"
#include "host/render/page_pictures.h"
#include "host/system/worker_processes.h"
#include "host/workers/worker_protocol.h"

#include <csignal>
#include <cstdlib>
#include <deque>
#include <utility>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace blankpage::workers {

namespace {

using system::kWorkerChannelDescriptor;
using system::kWorkerSharedDescriptor;

#if !defined(_WIN32)
// Test-only: BLANKPAGE_TEST_KILL_WORKER_AT=FILE:PAGE makes a worker end
// itself by SIGKILL when it is about to judge that page, as a crash would.
bool KillHookMatches(const std::string& file, std::uint32_t page) {
    const char* hook = std::getenv("BLANKPAGE_TEST_KILL_WORKER_AT");
    if (hook == nullptr) return false;
    const std::string text = hook;
    const std::size_t colon = text.rfind(':');
    return colon != std::string::npos && text.substr(0, colon) == file &&
           text.substr(colon + 1) == std::to_string(page);
}
#endif

bool ReadNumber(const std::string& text, std::uint64_t most, std::uint64_t* value) {
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > most) return false;
    *value = number;
    return true;
}

// The page whose judging ran out of memory, as an error (a file's own
// error item keeps its file's status).
judge::JudgedPage OutOfMemoryPage(const page::PageId& id) {
    judge::JudgedPage page;
    page.id = id;
    page.kind = id.number == 0 ? judge::JudgedPage::Kind::FileError : judge::JudgedPage::Kind::PageError;
    page.status = id.number == 0 ? id.file->status
                                 : page::Status(page::Failure::OutOfMemory, "out of memory while judging the page");
    return page;
}

// Reads the run's task frames until it says it is finished (or is gone),
// adding each task to source and its details to given.
void ReadTasks(FrameReader& frames, KnownFiles& files, std::mutex& givenMutex, std::deque<WorkerTask>& given,
               batch::PageSource& source) {
    for (;;) {
        FrameType type{};
        std::string bytes;
        const FrameReader::Got got = frames.Read(kWorkerChannelDescriptor, &type, &bytes);
        if (got == FrameReader::Got::More) continue;
        if (got != FrameReader::Got::Frame || type != FrameType::Tasks) return;  // Finish, or the run is gone
        std::vector<WorkerTask> tasks;
        if (!DecodeWorkerTasks(bytes, &files, &tasks).ok()) return;  // the run is broken: no more tasks
        std::vector<page::PageId> added;
        for (WorkerTask& task : tasks) {
            added.push_back(task.id);
            const std::lock_guard<std::mutex> lock(givenMutex);
            given.push_back(std::move(task));
        }
        source.Add(std::move(added));
    }
}

}  // namespace

std::vector<std::string> WorkerArguments(std::uint32_t slot, bool first) {
    return {"blankpage", kWorkerModeArgument, std::to_string(slot), first ? "1" : "0"};
}

page::Status RunWorker(const std::vector<std::string>& arguments, const std::string& hostVersion,
                       const system::CancelWatch& cancel) {
    constexpr int channel = kWorkerChannelDescriptor;
    // A worker that cannot judge tells the run why, as far as the run still listens.
    const auto fail = [](const std::string& reason) {
        [[maybe_unused]] const page::Status told = SendFrame(channel, FrameType::Failed, reason);
        return page::Status(page::Failure::Setup, reason);
    };
    std::uint64_t slot = 0, first = 0;
    if (arguments.size() != 2 || !ReadNumber(arguments[0], page::SharedBudgetBlock::kSlots - 1, &slot) ||
        !ReadNumber(arguments[1], 1, &first)) {
        const std::string message = std::string(kWorkerModeArgument) +
                                    " is started by blankpage itself (--jobs), not by hand";
        batch::TellStandardError(message);
        return page::Status(page::Failure::Usage, message);
    }
#if defined(__linux__)
    // The run's process ending abruptly is a request to stop.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    system::SharedBlock block;
    const page::Status attached = block.Attach(kWorkerSharedDescriptor, sizeof(page::SharedBudgetBlock));
    // Short of memory or descriptors for now, the worker only ends: the run
    // judges in its own process instead, where a failure to set up (2)
    // would stop a run that a retry could finish.
    const auto shortOf = [](const page::Status& failure) {
        batch::TellStandardError(failure.message());
        return failure;
    };
    if (attached.Is(page::Failure::Shortage)) return shortOf(attached);
    if (!attached.ok()) return fail(attached.message());
    // The run's plan comes first; the tasks after it are read on the same frames.
    FrameReader frames;
    batch::RunPlan plan;
    {
        FrameType type{};
        std::string bytes;
        FrameReader::Got got = FrameReader::Got::More;
        while (got == FrameReader::Got::More) got = frames.Read(channel, &type, &bytes);
        if (got != FrameReader::Got::Frame || type != FrameType::Plan) return fail("the run sent no plan");
        const page::Status decoded = batch::DecodeWorkerPlan(bytes, &plan);
        if (!decoded.ok()) return fail(decoded.message());
    }
    page::Result<std::unique_ptr<judge::LoadedModule>> found = judge::LoadedModule::Find(plan.script.module);
    if (!found.ok()) return fail(found.status().message());
    const std::unique_ptr<judge::LoadedModule> module = std::move(found).value();
    batch::Console console(false);
    judge::PageJudge* judging = nullptr;
    const bool startLines = first == 1;
    judge::ScriptListener listener;
    listener.onModuleMessage = [](const std::string&) {};
    listener.onLog = [&console, &judging, startLines](const std::string& line) {
        if (judging != nullptr && judging->Note(line)) return;
        if (startLines) console.Note(line);
    };
    listener.cancelRequested = [&cancel]() { return cancel.Requested(); };
    judge::ScriptHost host(*module, listener, hostVersion, !plan.announceModule || !startLines);
    host.SetLimits(plan.script.limits);
    const page::Status ran = host.RunScript(plan.script.text, plan.script.chunkName);
    if (cancel.Requested()) return page::Status(page::Failure::Cancelled, "cancelled");
    if (!ran.ok()) return fail("the engine script failed: " + ran.message());

    page::SharedBudget shared(static_cast<page::SharedBudgetBlock*>(block.Address()), plan.decode.maxMemoryBytes,
                              static_cast<std::uint32_t>(slot));
    // Decoding on threads of its own, as many as the run's plan gives each worker.
    batch::PageSource source(plan.decode.limits, plan.processes.workerDecodeThreads, plan.decode.maxMemoryBytes,
                             &shared);
    source.KeepPagesAfterCuts();  // the run's books leave them out; every task is answered
    std::mutex notesMutex;
    std::deque<WorkerTask> given;  // in the order given, until the page is judged: its picture and choice
    WorkerTask current;            // the page being judged's (the engine's thread only)
    if (page::Status ready = SendFrame(channel, FrameType::Ready, {}); !ready.ok())
        return page::Status(page::Failure::Results, ready.message());  // the run is gone

    const auto readTasks = [&]() {
        // Every file's facts, given with its first task, shared by its later
        // ones: its index, and one open for its pages in a row.
        KnownFiles files;
        // Nothing may leave the thread: out of memory, the worker takes no
        // more tasks, and the run counts those it did not answer as its
        // pages' errors.
        try {
            ReadTasks(frames, files, notesMutex, given, source);
        } catch (const std::bad_alloc&) {
        }
        source.Finish();
    };
    // std::thread tells of a thread it cannot start only by an exception;
    // the worker then ends with the reason, which the run reports.
    std::thread reader;
    try {
        reader = std::thread(readTasks);
    } catch (const std::system_error& failure) {
        const page::Status notStarted(system::StartFailureOf(failure.code().value()),
                                      std::string("cannot start a thread: ") + failure.what());
        return notStarted.Is(page::Failure::Shortage) ? shortOf(notStarted) : notStarted;
    }

    judge::PageJudge judge(
        plan.judge, host, *module, cancel, [&current](const page::PageId&) { return current.picture; }, true);
    judging = &judge;
    page::Status outcome;
    batch::PageSource::Item item;
    while (!cancel.Requested() && source.Next(&item)) {
        current = WorkerTask{};
        {
            // The source gives the tasks in the order they were added.
            const std::lock_guard<std::mutex> lock(notesMutex);
            while (!given.empty() && given.front().id.task != item.id.task) given.pop_front();
            if (!given.empty()) {
                current = std::move(given.front());
                given.pop_front();
            }
        }
        judge::JudgeChoices choices;
        choices.onePictureWanted = current.onePictureWanted;
#if !defined(_WIN32)
        if (item.id.number != 0 && KillHookMatches(item.id.Path(), item.id.number)) raise(SIGKILL);
#endif
        judge::JudgedPage page;
        std::string encoded;
        try {
            page = judge.Take(item, choices);
            // The books are in the run's process: every picture goes drawn.
            render::DrawJudgedPictures(plan.pictures, module->AnalyzePageTiles(), true, &page);
            encoded = judge::EncodeJudgedPage(page);
        } catch (const std::bad_alloc&) {
            // The page's error; the worker goes on with the next page.
            const page::PageId id = item.id;
            item = batch::PageSource::Item{};  // its record goes
            page = OutOfMemoryPage(id);
            encoded = judge::EncodeJudgedPage(page);
        }
        if (page.kind == judge::JudgedPage::Kind::Dropped && cancel.Requested()) break;
        if (page::Status sent = SendFrame(channel, FrameType::Page, encoded); !sent.ok()) {
            outcome = page::Status(page::Failure::Results, sent.message());  // the run is gone
            break;
        }
    }
    if (cancel.Requested()) outcome = page::Status(page::Failure::Cancelled, "cancelled");
#if !defined(_WIN32)
    shutdown(channel, SHUT_RDWR);  // the reader's wait ends
#endif
    reader.join();
    return outcome;
}

}  // namespace blankpage::workers
