// PdfDrawer: the drawer started through system's process services, one
// request and reply at a time on its socket, ended and reaped when it
// fails a page.
#include "host/decode/pdf_drawer.h"

#include "host/decode/pdf_drawer_process.h"
#include "host/decode/pdf_drawer_protocol.h"
#include "host/system/host_system.h"
#include "host/system/worker_processes.h"

namespace blankpage::decode {

namespace {

// Without a deadline the end is the clock's largest time point, so reads from the channel need no
// separate case for waiting without limit.
std::chrono::steady_clock::time_point EndOf(const page::PageDeadline* deadline) {
    return deadline != nullptr ? deadline->End() : std::chrono::steady_clock::time_point::max();
}

// The request to measure (dpi 0) or draw page index of the PDF file at path.
DrawerRequest PageRequest(DrawerAsk ask, const std::string& path, const std::string& password, std::uint32_t index,
                          std::uint32_t dpi) {
    DrawerRequest request;
    request.ask = ask;
    request.index = index;
    request.dpi = dpi;
    request.path = path;
    request.password = password;
    return request;
}

// "2.3 GiB (--max-memory and 256.0 MiB)": what a drawer of limitBytes may
// allocate; "" without a limit.
std::string LimitText(std::uint64_t limitBytes) {
    if (limitBytes == 0) return {};
    return page::MemoryText(limitBytes) + " (--max-memory and " + page::MemoryText(kDrawerAllowanceBytes) + ")";
}

// Shared by both ways of learning about exhausted memory: the drawer's exit code in LostLocked and
// its own refusal in ReplacedLocked.
page::Status RanOutOfMemory(std::uint64_t limitBytes) {
    const std::string limit = LimitText(limitBytes);
    return page::Status(page::Failure::OutOfMemory,
                        "the PDF renderer ran out of memory drawing the page" +
                            (limit.empty() ? std::string() : ", over the " + limit + " it may allocate"));
}

}  // namespace

// The default setup has an empty executable, which Ready answers with false, so the page is drawn
// in this process.
DrawerSetup DrawerSetupOf(const page::DecodeLimits& limits) {
    DrawerSetup setup;
    if (limits.drawer.empty() || !system::WorkerProcessesAvailable()) return setup;
    setup.executable = limits.drawer;
    setup.dataLimitBytes = page::AddBytes(page::MemoryLimitOf(limits), kDrawerAllowanceBytes);
    return setup;
}

// Built at the first call and destroyed at normal program exit, where the destructor ends a drawer
// still running.
PdfDrawer& PdfDrawer::Shared() {
    static PdfDrawer drawer;
    return drawer;
}

// Takes the mutex because Draw reads and writes copyAllowed_ while holding it.
void PdfDrawer::SendPixelsThroughTheSocketForTesting(bool socket) {
    PdfDrawer& drawer = Shared();
    const std::lock_guard<std::mutex> lock(drawer.mutex_);
    drawer.copyAllowed_ = !socket;
}

PdfDrawer::~PdfDrawer() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ >= 0) EndLocked(true);
}

// Needs mutex_ held, like the other Locked methods. A running drawer is kept while the memory
// limit asked for is the one it was started with.
bool PdfDrawer::StartLocked(const DrawerSetup& setup, std::string* why) {
    if (pid_ >= 0 && limitBytes_ == setup.dataLimitBytes) return true;
    if (pid_ >= 0) EndLocked(true);  // another limit: another drawer
    const page::Result<system::WorkerProcess> started =
        system::StartWorkerProcess(setup.executable, PdfDrawerArguments(setup.dataLimitBytes), -1);
    if (!started.ok()) {
        *why = started.status().message();
        return false;
    }
    pid_ = started.value().pid;
    channel_ = started.value().channel;
    limitBytes_ = setup.dataLimitBytes;
    // A request to stop that came meanwhile kills it here.
    system::KillAtStopRequest(pid_);
    return true;
}

// Needs a running drawer. The channel is closed before reaping so that a drawer that was not
// killed, and waits for its next request, reads the end of the channel and exits. pid_ at -1 then
// makes the next StartLocked start a new one.
system::ProcessEnd PdfDrawer::EndLocked(bool kill) {
    if (kill) system::KillProcess(pid_);
    system::CloseChannel(channel_);
    const system::ProcessEnd end = system::ReapProcess(pid_, true);
    system::ForgetAtStopRequest(pid_);
    pid_ = -1;
    channel_ = -1;
    return end;
}

page::Status PdfDrawer::LostLocked(bool timedOut, const page::PageDeadline* deadline) {
    const std::uint64_t limitBytes = limitBytes_;
    // A drawer that ended by itself is reaped as it ended; one that hangs is killed.
    const system::ProcessEnd end = EndLocked(true);
    // The causes are tested in this order because they look alike from here: a stop request kills
    // the drawer as well, and a drawer past its time was just killed by EndLocked. Testing the
    // exit first would report either as a crash.
    if (system::StopRequested()) return page::Status(page::Failure::Cancelled, "the run is stopping");
    if (timedOut && deadline != nullptr) return deadline->Exceeded("drawn");
    // The exit code counts when no signal ended the process. The drawer exits with this code when
    // an allocation failure reaches its handlers, possibly before it could send a reply.
    if (end.signal == 0 && end.exitCode == kPdfDrawerOutOfMemory) return RanOutOfMemory(limitBytes);
    const std::string limit = LimitText(limitBytes);
    std::string message = "the PDF renderer's process ended on the page (" + end.Describe() + "): Poppler crashed";
    if (!limit.empty()) message += ", or ran out of the " + limit + " it may allocate";
    return page::Status(page::Failure::Input, message + "; the page was not drawn");
}

page::Status PdfDrawer::ReplacedLocked() {
    const std::uint64_t limitBytes = limitBytes_;
    // No kill is needed: after reporting a failed allocation the drawer exits by itself, and if it
    // went back to waiting for requests, the closed channel ends it.
    EndLocked(false);  // it ends itself, its state not to be trusted
    return RanOutOfMemory(limitBytes);
}

bool PdfDrawer::Ready(const DrawerSetup& setup, page::PageDeadline* deadline) {
    if (setup.executable.empty()) return false;
    // Locking is deferred so that it happens inside the scope of wait, which moves the deadline on
    // by the time spent queueing. Starting the drawer comes after that scope and counts as the
    // page's time.
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    {
        const page::PageWait wait(deadline);
        lock.lock();
    }
    std::string why;
    // The reason is dropped because the caller can draw without a drawer. The lock ends here too,
    // so Ask checks again and starts one if this drawer has gone by then.
    return StartLocked(setup, &why);
}

// Hands the lock to the caller because Draw's exchange goes on after the reply. If it were
// released here, another page's request could reach the drawer while it waits to hear what to do
// with the pixels.
page::Status PdfDrawer::Ask(const DrawerSetup& setup, const DrawerRequest& request, page::PageDeadline* deadline,
                            std::unique_lock<std::mutex>* lock, DrawerReply* reply) {
    *lock = std::unique_lock<std::mutex>(mutex_, std::defer_lock);
    {
        const page::PageWait wait(deadline);
        lock->lock();
    }
    std::string why;
    if (!StartLocked(setup, &why))
        return page::Status(page::Failure::Input, "cannot start the PDF renderer's process: " + why);
    if (!SendDrawerMessage(channel_, request)) return LostLocked(false, deadline);
    const DrawerRead read = ReadDrawerMessage(channel_, reply, EndOf(deadline));
    if (read != DrawerRead::Done) return LostLocked(read == DrawerRead::TimedOut, deadline);
    // A refusal is a proper answer, so the drawer stays for the next page, except after exhausted
    // memory, when it is replaced.
    if (reply->answer == DrawerAnswer::Refused) {
        if (reply->failure == page::Failure::OutOfMemory) return ReplacedLocked();
        return page::Status(reply->failure, reply->message);
    }
    return page::Status();
}

page::Result<PagePoints> PdfDrawer::Measure(const DrawerSetup& setup, const std::string& path,
                                            const std::string& password, std::uint32_t index,
                                            page::PageDeadline* deadline) {
    // Declared here so that the drawer stays locked until the return, including the LostLocked
    // call below.
    std::unique_lock<std::mutex> lock;
    DrawerReply reply;
    const page::Status asked =
        Ask(setup, PageRequest(DrawerAsk::Measure, path, password, index, 0), deadline, &lock, &reply);
    if (!asked.ok()) return asked;
    if (reply.answer == DrawerAnswer::Measured) return reply.points;
    return LostLocked(false, deadline);  // an answer to another question
}

// The exchange has up to four steps: the request, the reply with size and address, Copied or
// SendPixels from here, and after SendPixels the pixels. The drawer keeps its image until the
// third step, so a return before it has to end the drawer.
page::Result<page::PageRecord> PdfDrawer::Draw(const DrawerSetup& setup, const std::string& path,
                                               const std::string& password, std::uint32_t index, std::uint32_t dpi,
                                               page::PageDeadline* deadline, const NewRecord& newRecord) {
    std::unique_lock<std::mutex> lock;
    DrawerReply reply;
    const page::Status asked =
        Ask(setup, PageRequest(DrawerAsk::Draw, path, password, index, dpi), deadline, &lock, &reply);
    if (!asked.ok()) return asked;
    // An empty image is treated like a wrong answer, so newRecord is not called with a zero size.
    if (reply.answer != DrawerAnswer::Drawn || reply.width == 0 || reply.height == 0)
        return LostLocked(false, deadline);
    page::Result<page::PageRecord> made = newRecord(reply.width, reply.height);
    if (!made.ok()) {
        EndLocked(true);  // its pixels are on their way; the next page gets a new drawer
        return made;
    }
    page::PageRecord record = std::move(made).value();
    // The rows are written at multiples of the record's stride, so a smaller stride or another
    // size would make them overlap or run past the record.
    if (record->width != reply.width || record->height != reply.height || record->stride < reply.width) {
        // The drawer still waits for Copied or SendPixels and would take the next page's request
        // for that answer.
        EndLocked(true);
        return page::Status(page::Failure::Input, "the page cannot be rendered: its record has another size");
    }
    // The pixels: copied straight out of the drawer's memory into the
    // record where the system allows it (one copy), else sent on the socket.
    const std::size_t rowBytes = reply.width;
    // One span covers the whole image when neither side pads its rows: 1000 by 1400 pixels at one
    // byte each make a single span of 1,400,000 bytes. If the drawer's rows take 1004 bytes, there
    // are 1400 spans of 1000 instead.
    const bool packed = record->stride == rowBytes && reply.bytesPerRow == rowBytes;
    std::vector<system::ByteSpan> remote;
    std::vector<system::MutableSpan> local;
    for (std::uint32_t y = 0; y < (packed ? 1 : reply.height); ++y) {
        const std::size_t bytes = packed ? rowBytes * reply.height : rowBytes;
        // This address belongs to the drawer's memory and must not be dereferenced here; it is
        // passed to CopyFromProcess.
        remote.push_back(
            {reinterpret_cast<const void*>(static_cast<std::uintptr_t>(reply.pixelsAddress + reply.bytesPerRow * y)),
             bytes});
        local.push_back({record->pixels + std::size_t{record->stride} * y, bytes});
    }
    const bool copied = copyAllowed_ && system::CopyFromProcess(pid_, remote, local);
    copyAllowed_ = copied;  // refused once, refused for good: the socket it is
    // Sent after the copy attempt, because the drawer drops its image on Copied.
    DrawerRequest taken;
    taken.ask = copied ? DrawerAsk::Copied : DrawerAsk::SendPixels;
    if (!SendDrawerMessage(channel_, taken)) return LostLocked(false, deadline);
    system::ChannelRead pixels = system::ChannelRead::Done;
    // Does nothing after a copy, leaving pixels at Done. Otherwise it fills every span from the
    // start, so a copy that failed partway does no harm. The drawer sends its rows without
    // padding, so the byte total matches however each side divides it into spans.
    for (std::size_t i = 0; !copied && i < local.size() && pixels == system::ChannelRead::Done; ++i)
        pixels = system::ReadFromChannel(channel_, local[i].data, local[i].bytes, EndOf(deadline));
    if (pixels != system::ChannelRead::Done) return LostLocked(pixels == system::ChannelRead::TimedOut, deadline);
    return record;
}

}  // namespace blankpage::decode
