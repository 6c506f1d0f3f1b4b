// An input PDF file as qpdf reads it for a PDF output, through a window of
// its own instead of stdio's few-KiB buffer: qpdf parses objects a token at
// a time and copies stream data in 10-KiB pieces, and every seek or read of
// stdio's file source is a system call. The output's stream data (all of a
// scanned PDF's images) is read at Finish, after the last page is judged;
// meanwhile the file holds no descriptor unless it is among the most
// recently read (system::InputFile), so an output may take the pages of
// thousands of PDF inputs, and a file that changed during the run fails
// the output, naming the file.
//
//   OpenPdfFileSource   the file at path as a qpdf InputSource
#pragma once

#include <qpdf/InputSource.hh>

#include <memory>
#include <string>

namespace blankpage::encode {

// path opened for reading, for QPDF::processInputSource: the same bytes,
// offsets and errors as qpdf's own file source (QPDF::processFile), read
// 64 KiB at a time, larger reads straight into the caller's buffer. Throws
// std::runtime_error ("open PATH: REASON") when the file cannot be opened,
// and at a later read ("PATH changed during the run ...") when it had to be
// opened again and is no longer the same file (device, inode, size,
// modification time).
std::shared_ptr<InputSource> OpenPdfFileSource(const std::string& path);

}  // namespace blankpage::encode
