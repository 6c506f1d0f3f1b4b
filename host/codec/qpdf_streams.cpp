// BoundedPipeline, KeptBytes and PipeBounded: the stop is an exception that
// qpdf's stream piping catches (it ends the piping with false), told apart
// from damage by the pipeline's own flags.
#include "host/codec/qpdf_streams.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace blankpage::codec {

namespace {

// Thrown by a BoundedPipeline to end the filters; caught by qpdf (or below).
class StreamStopped final : public std::runtime_error {
public:
    StreamStopped() : std::runtime_error("stream data stopped at its bound") {}
};

}  // namespace

BoundedPipeline::BoundedPipeline(const char* name, std::uint64_t mostBytes)
    : Pipeline(name, nullptr), mostBytes_(mostBytes) {}

void BoundedPipeline::write(unsigned char const* data, std::size_t length) {
    if (over_ || stopped_ || outOfMemory_) throw StreamStopped();
    const std::uint64_t room = mostBytes_ - bytes_;
    const std::size_t taken = length > room ? static_cast<std::size_t>(room) : length;
    bytes_ += taken;
    try {
        if (taken != 0) Take(data, taken);
    } catch (const std::bad_alloc&) {
        // qpdf would take it for damage: it ends the filters as a stop, and
        // PipeBounded throws it again once qpdf is out of the way.
        outOfMemory_ = true;
        throw StreamStopped();
    }
    if (taken < length) {
        over_ = true;
        throw StreamStopped();
    }
}

void BoundedPipeline::Stop() {
    stopped_ = true;
    throw StreamStopped();
}

KeptBytes::KeptBytes(std::uint64_t keepBytes, std::uint64_t mostBytes)
    : BoundedPipeline("kept bytes", mostBytes), keepBytes_(std::min(keepBytes, mostBytes)) {}

void KeptBytes::Take(unsigned char const* data, std::size_t length) {
    const std::uint64_t room = keepBytes_ - std::min<std::uint64_t>(keepBytes_, bytes.size());
    bytes.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(std::min<std::uint64_t>(room, length)));
    if (stopWhenKept_ && bytes.size() >= keepBytes_) Stop();
}

PipeOutcome PipeBounded(QPDFObjectHandle stream, BoundedPipeline& into, qpdf_stream_decode_level_e level) {
    bool attempted = false;
    // Asked first without a pipeline: a stream qpdf cannot filter would be
    // piped raw.
    stream.pipeStreamData(nullptr, &attempted, 0, level, true, false);
    if (!attempted) return PipeOutcome::Unfilterable;
    bool piped = false;
    try {
        piped = stream.pipeStreamData(&into, &attempted, 0, level, true, false);
    } catch (const StreamStopped&) {
        // qpdf let the stop through (from a filter's finish): it is the pipeline's.
    }
    if (into.OutOfMemory()) throw std::bad_alloc();
    if (into.Over()) return PipeOutcome::Over;
    if (into.Stopped()) return PipeOutcome::Stopped;
    return piped ? PipeOutcome::Whole : PipeOutcome::Damaged;
}

}  // namespace blankpage::codec
