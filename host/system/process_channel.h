// Reading and writing the socket of a helper process (StartWorkerProcess's
// channel) in whole messages: reads that give up at a deadline, writes of
// several buffers at once, straight from where the bytes lie.
//
//   ChannelRead          what a read came to: all bytes, the other end closed, the deadline, a failure
//   ReadFromChannel      exactly n bytes, or why not, by a deadline
//   ByteSpan             one buffer of a gathered write
//   WriteToChannel       every byte of the spans, in order
//   CloseChannel         closes the descriptor
//   CopyFromProcess      bytes copied straight out of a helper's memory, where the system allows it
//
// POSIX: poll and read; writev; a write to a closed channel fails with EPIPE
// (never SIGPIPE); Linux: process_vm_readv. Windows has no helper
// processes: every call fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace blankpage::system {

enum class ChannelRead {
    Done,      // every byte asked for was read
    Closed,    // the other end closed (or ended) before that
    TimedOut,  // the deadline passed before that
    Failed,    // the system refused the read
};

// Reads exactly bytes into data from channel, waiting until deadline at most
// (time_point::max(): for as long as it takes). Interrupted calls go on.
ChannelRead ReadFromChannel(int channel, void* data, std::size_t bytes, std::chrono::steady_clock::time_point deadline);

struct ByteSpan {
    const void* data;
    std::size_t bytes;
};

// Writes every byte of spans, in order, to channel (blocking); false when
// the other end is gone or the system refuses.
bool WriteToChannel(int channel, const std::vector<ByteSpan>& spans);

void CloseChannel(int channel);

struct MutableSpan {
    void* data;
    std::size_t bytes;
};

// Copies each span of remote (addresses in process pid) into the span of
// local at the same place, which has as many bytes: one copy, made by the
// system, with no buffer between. True when every byte was copied; false
// where the system has no such call or refuses it (a sandbox, a ptrace
// policy), or when the spans do not pair up: the caller gets the bytes
// another way.
bool CopyFromProcess(int pid, const std::vector<ByteSpan>& remote, const std::vector<MutableSpan>& local);

}  // namespace blankpage::system
