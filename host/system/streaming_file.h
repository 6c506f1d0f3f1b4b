// A file that a library writes through a stdio stream (qpdf's QPDFWriter)
// while a thread of the file's own does the system's writing: the library
// goes on producing while the bytes before are copied into the system's
// cache, and the system is asked to start writing them to disk every 8 MiB,
// so that the SyncFile before the file is moved into place has little left
// to wait for. With glibc (fopencookie; the start of the writing to disk on
// Linux only); elsewhere kAvailable is false and Create refuses.
//
//   StreamingFile::kAvailable  whether this system has it
//   StreamingFile::Create   write to a descriptor (or a file of one's own), its thread started
//   StreamingFile::Stream   the stream to write to
//   StreamingFile::Close    the rest written, the thread ended, the file closed
#pragma once

#include "host/page/status.h"

#include <cstdio>
#include <memory>
#include <string>

namespace blankpage::system {

class StreamingFile {
public:
#if defined(__GLIBC__)
    static constexpr bool kAvailable = true;
#else
    static constexpr bool kAvailable = false;
#endif

    // Writes to fd, an open descriptor the object now owns and closes (also
    // on failure), from its current position. An Output failure when the
    // stream cannot be made, OutOfMemory when its buffer cannot. When no
    // thread can be started the writing is done on the caller's thread.
    static page::Result<std::unique_ptr<StreamingFile>> Create(int fd);
    // The same for a file of one's own at path (created, or emptied when it
    // exists; a link at path is refused), for tests and tools: outputs are
    // written through their temporary file's descriptor. An Output failure
    // (the system's words) when it cannot be opened.
    static page::Result<std::unique_ptr<StreamingFile>> Create(const std::string& path);
    // Closes the file unless Close did; failures are then not reported.
    ~StreamingFile();
    StreamingFile(const StreamingFile&) = delete;
    StreamingFile& operator=(const StreamingFile&) = delete;

    // The stream; valid until Close. A write fails (errno set) once an
    // earlier write of the thread has failed. At most 6 MiB of the bytes
    // written wait in memory for the thread.
    std::FILE* Stream() const { return stream_; }
    // Flushes the stream, waits until every byte is written and closes the
    // file. An Output failure (the system's words) when any write or the
    // close failed.
    page::Status Close();

    struct Writer;

private:
    StreamingFile(std::FILE* stream, std::unique_ptr<Writer> writer);
    std::FILE* stream_;
    std::unique_ptr<Writer> writer_;  // what the stream writes through
};

}  // namespace blankpage::system
