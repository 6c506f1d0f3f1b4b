// Stream data that qpdf's filters inflate, counted and stopped at a bound
// before it can grow without one: Flate of zeros inflates about a thousand
// times, and a chain of two filters a million times.
//
//   BoundedPipeline   a qpdf Pipeline that counts what the filters give and stops them past mostBytes
//   KeptBytes         a BoundedPipeline that keeps the first bytes it is given
//   PipeBounded       pipes a stream's decoded data through a BoundedPipeline: whole, stopped, over, damaged
//
// qpdf inflates stream data a piece at a time into the pipeline it is given
// (at most 64 KiB at a time out of Flate), so a pipeline that counts sees a
// stream go over its bound within one piece of it, and the exception it then
// throws ends the filters there: nothing is inflated that is not counted.
// qpdf reads a stream's raw data in pieces too, so the consumer of a
// BoundedPipeline must not use the document (resolve objects, pipe other
// streams) while a stream is being piped: it notes what it needs and looks
// it up afterwards.
#pragma once

#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <string>

namespace blankpage::codec {

class BoundedPipeline : public Pipeline {
public:
    // mostBytes: what the stream may inflate to, at most.
    BoundedPipeline(const char* name, std::uint64_t mostBytes);

    // Counts the bytes and hands them to Take; the bytes past mostBytes
    // are not given: the pipeline is marked over and the filters stop.
    // Every write after a stop stops again.
    void write(unsigned char const* data, std::size_t length) final;
    void finish() override {}

    // Bytes given to Take so far (at most mostBytes).
    std::uint64_t Bytes() const { return bytes_; }
    std::uint64_t MostBytes() const { return mostBytes_; }
    // Whether the stream inflated to more than mostBytes.
    bool Over() const { return over_; }
    // Whether Take stopped the stream (Stop).
    bool Stopped() const { return stopped_; }
    // Whether Take ran out of memory (which stops the stream too).
    bool OutOfMemory() const { return outOfMemory_; }

protected:
    // The bytes within the bound, in order.
    virtual void Take(unsigned char const* data, std::size_t length) = 0;
    // Ends the stream here (called from Take): the rest is neither inflated nor given.
    [[noreturn]] void Stop();

private:
    std::uint64_t mostBytes_;
    std::uint64_t bytes_ = 0;
    bool over_ = false;
    bool stopped_ = false;
    bool outOfMemory_ = false;  // Take ran out of memory
};

// Keeps the first keepBytes of what it is given (all of it when keepBytes
// is at least mostBytes), counts the rest up to mostBytes.
class KeptBytes final : public BoundedPipeline {
public:
    KeptBytes(std::uint64_t keepBytes, std::uint64_t mostBytes);
    // Stops the stream once keepBytes are kept and nothing more is wanted:
    // for a reader that needs only the start of a stream.
    void StopWhenKept() { stopWhenKept_ = true; }
    std::string bytes;  // what was kept

private:
    void Take(unsigned char const* data, std::size_t length) override;
    std::uint64_t keepBytes_;
    bool stopWhenKept_ = false;
};

enum class PipeOutcome {
    Whole,         // decoded to its end within the bound
    Stopped,       // the pipeline's reader stopped it (BoundedPipeline::Stop)
    Over,          // it inflates to more than the bound; the pipeline was given its first MostBytes()
    Damaged,       // a filter or the file's data failed before the end (what came before was given)
    Unfilterable,  // qpdf does not undo one of its filters at this level: nothing was given
};

// Pipes stream's data, its filters undone up to level, through into.
// Damage is reported, not warned about in the document. Throws
// std::bad_alloc when into's reader ran out of memory, and qpdf's
// exceptions when the stream's dictionary cannot be read.
PipeOutcome PipeBounded(QPDFObjectHandle stream, BoundedPipeline& into,
                        qpdf_stream_decode_level_e level = qpdf_dl_specialized);

}  // namespace blankpage::codec
