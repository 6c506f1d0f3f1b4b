// The services of outputs that are not a new file beside others: a file
// copied to standard output (an output named "-"), and a second name kept
// for a file that is about to be replaced (--in-place --backup).
//
//   StandardOutputIsTerminal   whether standard output is a terminal (no place for a PDF or TIFF)
//   TemporaryFolder            where files that have no folder of their own are made
//   CopyDescriptorToStandardOutput   a complete file's bytes, from its start, to standard output
//   LinkBackup                 a second name (hard link) for a file, made atomically
#pragma once

#include "host/page/status.h"

#include <string>

namespace blankpage::system {

bool StandardOutputIsTerminal();

// $TMPDIR (TMP, TEMP on Windows), else the system's temporary folder.
std::string TemporaryFolder();

// Writes the bytes of the open file fd (a C runtime descriptor on Windows)
// from its start to standard output and flushes it, fd's position left
// alone where the system reads by offset: an Output failure in the
// system's words when it cannot be read or standard output cannot be
// written (a closed pipe, a full disk).
page::Status CopyDescriptorToStandardOutput(int fd);

// Makes backup a second name of file (a hard link: the same file, no copy).
// A backup name that is taken is replaced only when replace is true, and
// then at once (a link made under a fresh name in its folder, renamed over
// it), so that backup is the old backup or file at every moment. Fails
// (OutputTaken when the name is taken and replace is false, Output
// otherwise, e.g. on a file system without hard links) leaving file as it was.
page::Status LinkBackup(const std::string& file, const std::string& backup, bool replace);

}  // namespace blankpage::system
