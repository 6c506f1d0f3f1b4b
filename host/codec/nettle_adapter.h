// Nettle's adapter: the SHA-256 of a file's bytes, the content hash that
// --json and --resume records, the review report's saved decisions and
// --decisions carry to tell that an input is the one judged. Nettle is the
// hash library GnuTLS (which qpdf links) already maps into the process;
// its SHA-256 uses the processor's SHA instructions where they exist.
//
//   Sha256HexOfFile   the file's SHA-256, as 64 lower-case hex digits
#pragma once

#include "host/page/status.h"

#include <atomic>
#include <string>

namespace blankpage::codec {

// The SHA-256 of the bytes of the file at path, read in large blocks from
// its start to its end; an Input failure (the system's words) when it
// cannot be opened or read, or (stop, when given, set) stopped on the way.
page::Result<std::string> Sha256HexOfFile(const std::string& path, const std::atomic<bool>* stop = nullptr);

// The SHA-256 of bytes, as 64 lower-case hex digits (for tests and small inputs).
std::string Sha256HexOf(const std::string& bytes);

}  // namespace blankpage::codec
