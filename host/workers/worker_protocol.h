// What the run and its worker processes (--jobs) say to each other over a
// worker's socket: frames of a type and bytes, the pages handed out, and
// the worker's answers.
//
//   FrameType               what a frame carries
//   SendFrame               write one frame whole (blocking)
//   FrameReader             collect frames from a socket, non-blocking or blocking
//   WorkerTask              one page handed to a worker, with what the run decided about it
//   EncodeWorkerTasks / DecodeWorkerTasks   a chunk of tasks as bytes
//
// A frame is a u32 length (little-endian) of what follows, a type byte, then
// the bytes. The run sends the Plan first, then Tasks and, when no more
// will come, Finish; a worker answers Ready once its engine script has run
// (or Failed with the reason), then one Page for every task, in the order
// given.
#pragma once

#include "host/page/scan_page.h"

#include <cstddef>
#include <cstdint>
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
// interruptions, without SIGPIPE. False when the peer is gone or bytes are
// larger than kMostFrameBytes.
bool SendFrame(int fd, FrameType type, const std::string& bytes);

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
    std::uint64_t id = 0;  // the task's place in the run
    std::string path;
    std::uint64_t input = 0;  // the file's place among the inputs
    std::uint32_t index = 0;  // 0-based page
    std::uint32_t pages = 0;
    page::ScanFileKind kind = page::ScanFileKind::Unknown;
    std::string error;   // the file could not be opened: its error (index 0, pages 1)
    std::string notice;  // the file's notice, with index 0
    // Where the file's pages are, as the run's first open found them: with
    // a worker's first task of each file (null otherwise, and for files
    // of one page), so that its opens read the pages as the run's would.
    std::shared_ptr<const page::PageIndex> pageIndex;
    std::string picture;            // --explain DIR: where the page's picture goes
    bool onePictureWanted = false;  // --explain OUT.png: none explained yet when it was handed out
};

std::string EncodeWorkerTasks(const std::vector<WorkerTask>& tasks);
// tasks from EncodeWorkerTasks' bytes; false when they are not such bytes.
bool DecodeWorkerTasks(const std::string& bytes, std::vector<WorkerTask>* tasks);

}  // namespace blankpage::workers
