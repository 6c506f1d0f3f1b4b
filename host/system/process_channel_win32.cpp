// A helper's channel on Windows: there are no helper processes yet
// (WorkerProcessesAvailable is false), so nothing is ever read or written.
#include "host/system/process_channel.h"

namespace blankpage::system {

ChannelRead ReadFromChannel(int, void*, std::size_t, std::chrono::steady_clock::time_point) {
    return ChannelRead::Failed;
}

bool WriteToChannel(int, const std::vector<ByteSpan>&) { return false; }

void CloseChannel(int) {}

bool CopyFromProcess(int, const std::vector<ByteSpan>&, const std::vector<MutableSpan>&) { return false; }

}  // namespace blankpage::system
