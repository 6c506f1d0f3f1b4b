// Where a run's inputs are read from: folders turned into their scan files,
// and standard input ("-") and streams (a pipe, /dev/stdin, a named pipe)
// copied into anonymous temporary files (system/stream_copy.h), so that
// every input is read as a file is.
//
//   NaturalLess     "page2" before "page10": runs of digits compared as numbers
//   InputSources    the copies held for the run, where each input is read from, failures known before it is opened
//   ExpandFolders   each folder among the inputs replaced by its scan files
//   CopyStreams     standard input and the streams among the inputs copied
//
// A folder's scan files are its regular files whose first bytes are of a
// kind blankpage reads (decode::KindOfFile), in natural order; names that
// begin with '.' are hidden and left out, and so are files of other kinds
// (counted, and told once on standard error). With --recursive its
// subfolders follow its files, each in natural order and read the same
// way; a symbolic link to a folder is not followed (so no link can make a
// loop). A folder that gives no file is an input of its own, whose error
// says why (with a hint about --recursive when it holds only folders).
#pragma once

#include "host/page/status.h"
#include "host/system/stream_copy.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace blankpage::batch {

// Whether a comes before b: runs of digits compared as numbers ("page2"
// before "page10", "a9" before "a10"), everything else byte by byte; names
// equal as numbers ("p02", "p2") in byte order, so the order is total.
bool NaturalLess(const std::string& a, const std::string& b);

struct InputSources {
    // The path an input's bytes are read from, for an input that is not read
    // as itself (a copy of standard input or of a stream).
    std::map<std::string, std::string> readFrom;
    // Why an input gives no file, known before it is opened (a folder of no
    // scan file, standard input that could not be copied).
    std::map<std::string, page::Status> refused;
    // What the run tells once on standard error about its inputs (files of
    // folders that were skipped).
    std::vector<std::string> notes;
    // The copies, held open as long as the run reads them.
    std::vector<std::unique_ptr<system::StreamCopy>> copies;
};

// Replaces each input that is a folder by its scan files (with recursive,
// those of its subfolders too), in place and in order, as the file's
// comment says. A folder that gives none, or cannot be read, stays an
// input with its failure in sources->refused; the files skipped are
// counted in one note.
void ExpandFolders(std::vector<std::string>* inputs, bool recursive, InputSources* sources);

// Copies standard input (the input "-") and every input that is a stream
// or names one of this process's own descriptors, and notes where each is
// read from (or why it cannot be). A Usage failure when "-" is an input
// and standard input is a terminal; Cancelled at a request to stop; an
// Output failure (temporary) when the temporary folder cannot hold a copy;
// everything else is the input's own failure (sources->refused).
page::Status CopyStreams(const std::vector<std::string>& inputs, InputSources* sources);

}  // namespace blankpage::batch
