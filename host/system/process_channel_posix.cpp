// A helper's channel on POSIX systems: poll(2) for the deadline, read(2),
// sendmsg(2) with MSG_NOSIGNAL (writev(2) where it has no such flag).
#include "host/system/process_channel.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace blankpage::system {

namespace {

// Milliseconds until deadline for poll: -1 for no deadline, 0 once passed,
// at most a minute (the loop asks again).
int PollMs(std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
    // Rounded up, so that 0.4 ms left becomes 1 and not 0, which ReadFromChannel takes for a
    // deadline already passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    // With 90 s left the first wait is 60000 ms and the next about 30000.
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60000));
}

}  // namespace

ChannelRead ReadFromChannel(int channel, void* data, std::size_t bytes,
                            std::chrono::steady_clock::time_point deadline) {
    auto* at = static_cast<char*>(data);
    std::size_t left = bytes;
    // Zero bytes asked for is Done at once, without touching the channel.
    while (left > 0) {
        pollfd watched{channel, POLLIN, 0};
        // Kept for the test below: poll returning 0 means the deadline has passed only if the wait
        // itself was 0. Even then poll looks once, so bytes already waiting are still read.
        const int timeoutMs = PollMs(deadline);
        const int ready = poll(&watched, 1, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ChannelRead::Failed;
        }
        if (ready == 0) {
            if (timeoutMs == 0) return ChannelRead::TimedOut;
            continue;  // a minute's wait ended; the deadline is further
        }
        // poll also wakes for a hang-up or an error, and this read tells which. It may return
        // fewer bytes than asked; the loop fetches the rest.
        const ssize_t got = read(channel, at, std::min<std::size_t>(left, SSIZE_MAX));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return errno == ECONNRESET ? ChannelRead::Closed : ChannelRead::Failed;
        }
        // Bytes read before the close stay in data, but their count is not reported.
        if (got == 0) return ChannelRead::Closed;
        at += got;
        left -= static_cast<std::size_t>(got);
    }
    return ChannelRead::Done;
}

bool WriteToChannel(int channel, const std::vector<ByteSpan>& spans) {
    // A copy of the list, since partial writes move its entries forward; the caller's spans stay
    // as they are. Empty spans are left out, and if none remain the result is true without a call.
    std::vector<iovec> pieces;
    pieces.reserve(spans.size());
    for (const ByteSpan& span : spans)
        if (span.bytes != 0) pieces.push_back(iovec{const_cast<void*>(span.data), span.bytes});
    std::size_t first = 0;
    while (first < pieces.size()) {
        msghdr message{};
        message.msg_iov = pieces.data() + first;
        // The system refuses more than IOV_MAX pieces in one call; the rest go in later rounds.
        message.msg_iovlen = std::min<std::size_t>(pieces.size() - first, IOV_MAX);
#if defined(MSG_NOSIGNAL)
        const ssize_t sent = sendmsg(channel, &message, MSG_NOSIGNAL);
#else
        const ssize_t sent = writev(channel, message.msg_iov, static_cast<int>(message.msg_iovlen));
#endif
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd watched{channel, POLLOUT, 0};
                // A full channel is waited for without a time limit, while an interrupted call is
                // simply tried again.
                if (errno != EINTR) poll(&watched, 1, -1);
                continue;
            }
            return false;
        }
        // Past the pieces written whole; into the one written in part.
        auto done = static_cast<std::size_t>(sent);
        while (first < pieces.size() && done >= pieces[first].iov_len) done -= pieces[first++].iov_len;
        // With pieces of 10, 20 and 30 bytes and 25 sent, the first is passed whole and 15 remain:
        // the second now starts 15 bytes in, with 5 left.
        if (done > 0) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
            pieces[first].iov_len -= done;
        }
    }
    return true;
}

void CloseChannel(int channel) {
    if (channel >= 0) close(channel);
}

bool CopyFromProcess(int pid, const std::vector<ByteSpan>& remote, const std::vector<MutableSpan>& local) {
    if (remote.size() != local.size()) return false;
#if defined(__linux__)
    std::vector<iovec> from, to;
    // In batches of IOV_MAX, the most one call takes: with a limit of 1024, 2500 spans go as 1024,
    // 1024 and 452. Empty lists give true without a call.
    for (std::size_t first = 0; first < remote.size(); first += IOV_MAX) {
        const std::size_t count = std::min<std::size_t>(remote.size() - first, IOV_MAX);
        from.clear();
        to.clear();
        std::size_t bytes = 0;
        for (std::size_t i = first; i < first + count; ++i) {
            // Sizes are checked batch by batch, so earlier batches may already be copied when this
            // returns false; local's contents count only after true.
            if (remote[i].bytes != local[i].bytes) return false;
            from.push_back(iovec{const_cast<void*>(remote[i].data), remote[i].bytes});
            to.push_back(iovec{local[i].data, local[i].bytes});
            bytes += local[i].bytes;
        }
        ssize_t copied = -1;
        do copied = process_vm_readv(pid, to.data(), count, from.data(), count, 0);
        while (copied < 0 && errno == EINTR);
        // A short copy (the helper's memory changed under it) counts as a refusal.
        if (copied < 0 || static_cast<std::size_t>(copied) != bytes) return false;
    }
    return true;
#else
    (void)pid;
    return false;
#endif
}

}  // namespace blankpage::system
