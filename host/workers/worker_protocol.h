// What the run and its worker processes (--jobs) say to each other over a
// worker's socket: frames of a type and bytes, the pages handed out, and
// the worker's answers.
//
//   FrameType               what a frame carries
//   SendFrame               write one frame whole (blocking)
//   FrameReader             collect frames from a socket, non-blocking or blocking
//   WorkerTask              one page handed to a worker, with what the run decided about it
//   KnownFiles              the files' facts a worker was given, by their place among the inputs
//   EncodeWorkerTasks / DecodeWorkerTasks   a chunk of tasks as bytes
//
// A frame is a u32 length (little-endian) of what follows, a type byte, then
// the bytes. The run sends the Plan first, then Tasks and, when no more
// will come, Finish; a worker answers Ready once its engine script has run
// (or Failed with the reason), then one Page for every task, in the order
// given.
#pragma once

#include "host/page/page_identity.h"
#include "host/page/status.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::workers {

enum class FrameType : std::uint8_t {
    Tasks = 1,   // run to worker: EncodeWorkerTasks bytes
    Finish = 2,  // run to worker: no more tasks
    Ready = 3,   // worker to run: the engine script ran
    Failed = 4,  // worker to run: it cannot judge (the bytes: the reason, for "the engine script failed: ...")
    Page = 5,    // worker to run: EncodeJudgedPage bytes
    Plan = 6,    // run to worker, before anything else: the run's plan (batch::EncodeWorkerPlan bytes)
};

// The most bytes a frame may hold: pages and pictures of 300-dpi colour
// A4 fit many times over; more is a broken peer.
constexpr std::uint32_t kMostFrameBytes = std::uint32_t{1} << 31;

// Writes a frame of type and bytes to socket fd, retrying short writes and
// interruptions, without SIGPIPE. An Output failure when the peer is gone
// or bytes are larger than kMostFrameBytes.
page::Status SendFrame(int fd, FrameType type, const std::string& bytes);

// Frames from one socket, gathered as its bytes come.
class FrameReader {
public:
    enum class Got { Frame, More, Closed, Broken };
    // Reads once from fd (what is there, when it was made non-blocking)
    // and gives the first whole frame if one is complete: Frame, with
    // *type and *bytes set; More: wait for more bytes; Closed: the peer
    // closed its end (after the last whole frame); Broken: a read error or
    // a frame beyond kMostFrameBytes.
    Got Read(int fd, FrameType* type, std::string* bytes);
    // Takes a whole frame from the bytes read already, without reading.
    bool Take(FrameType* type, std::string* bytes);

private:
    std::string buffer_;
    std::size_t start_ = 0;
};

struct WorkerTask {
    page::PageId id;  // the page; on the wire its task, number and its file's place among the inputs
    // id.file's facts go with the task: the worker's first task of that
    // file, so that its opens read the pages as the run's first open found
    // them (PageIndex); the later tasks name the file by its place.
    bool withFile = false;
    std::string picture;            // --explain DIR: where the page's picture goes
    bool onePictureWanted = false;  // --explain OUT.png: none explained yet when it was handed out
};

// The facts of the files a worker was given, by FileFacts::input; every
// page of a file shares them.
using KnownFiles = std::map<std::uint64_t, std::shared_ptr<const page::FileFacts>>;

std::string EncodeWorkerTasks(const std::vector<WorkerTask>& tasks);
// tasks from EncodeWorkerTasks' bytes, each file's facts taken from files
// or, when they come with a task, added to it. A Setup failure (the worker
// cannot go on) when they are not such bytes, or name a file whose facts
// never came.
page::Status DecodeWorkerTasks(const std::string& bytes, KnownFiles* files, std::vector<WorkerTask>* tasks);

}  // namespace blankpage::workers
