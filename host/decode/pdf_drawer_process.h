// The drawer process: blankpage started in its hidden drawer mode by a
// process that reads PDF files (the run, or a worker), which draws the
// rendered pages through Poppler there (PopplerPages) and sends each back
// on its socket. Poppler runs nowhere else while there is a drawer, so a
// page that crashes it, exhausts the drawer's memory or draws for ever
// costs that page alone: the reader ends the drawer (pdf_drawer.h) and the
// next page gets a new one.
//
//   kPdfDrawerModeArgument   the first argument that starts the drawer mode
//   PdfDrawerArguments       the command line that starts a drawer
//   RunPdfDrawer             the drawer mode; its exit status
//
// The drawer keeps the last few documents it was asked about open, so the
// pages of a file are drawn without reading the file again. Its memory is
// limited (system::LimitDataMemory) to what its starter gives: an
// allocation beyond it fails, and the drawer says so and ends (Poppler's
// state after a failed allocation is not to be trusted), or Poppler ends
// it. It ends when its socket's other end closes, also while it draws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace blankpage::decode {

constexpr const char* kPdfDrawerModeArgument = "--pdf-drawer-process";
// The exit status of a drawer that ran out of memory.
constexpr int kPdfDrawerOutOfMemory = 3;

// The arguments (argv[0] included) of a drawer whose allocations may take
// dataLimitBytes at most (0: no limit).
std::vector<std::string> PdfDrawerArguments(std::uint64_t dataLimitBytes);

// The drawer mode: arguments are those after kPdfDrawerModeArgument; its
// socket is at system::kWorkerChannelDescriptor. Exit status 0 when the
// socket closed, 2 when it was not started by blankpage (told on standard
// error) or the channel broke, kPdfDrawerOutOfMemory when it ran out of
// memory (after telling its starter when it still could).
int RunPdfDrawer(const std::vector<std::string>& arguments);

}  // namespace blankpage::decode
