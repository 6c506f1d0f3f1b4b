// The messages between the PDF renderer and its drawer process
// (pdf_drawer.h) on the drawer's socket: one request, one reply, in turn.
//
//   DrawerRequest   measure page N of a file, or draw it at a resolution
//   DrawerReply     the page's size; the drawn image's size, its pixels right after
//                   the reply (rows of width bytes, top first); or the failure
//   SendDrawerMessage / ReadDrawerMessage   one message whole, read by a deadline
//
// Both ends are the same program (blankpage, and blankpage in its drawer
// mode), so a message is a fixed header of plain fields as this build lays
// them out, then its text (a path, a failure's message); a header that
// does not start with the mark, or a text longer than kMostDrawerText, is
// a broken channel.
#pragma once

#include "host/decode/poppler_pages.h"
#include "host/page/status.h"
#include "host/system/process_channel.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace blankpage::decode {

enum class DrawerAsk : std::uint32_t { Measure = 1, Draw = 2, Copied = 3, SendPixels = 4 };

struct DrawerRequest {
    DrawerAsk ask = DrawerAsk::Measure;
    std::uint32_t index = 0;  // the page, 0-based
    std::uint32_t dpi = 0;    // with Draw
    std::string path;         // the PDF file, as the reader opened it
    std::string password;     // what the reader opened it with (DecodeLimits::password)
};

enum class DrawerAnswer : std::uint32_t { Measured = 1, Drawn = 2, Refused = 3 };

struct DrawerReply {
    DrawerAnswer answer = DrawerAnswer::Refused;
    PagePoints points;                                 // Measured
    std::uint32_t width = 0, height = 0;               // Drawn: the image's size in pixels
    std::uint64_t pixelsAddress = 0, bytesPerRow = 0;  // Drawn: where its rows lie in the drawer's memory
    page::Failure failure = page::Failure::Input;      // Refused
    std::string message;                               // Refused
};

constexpr std::size_t kMostDrawerText = std::size_t{1} << 20;

// What reading a message came to.
enum class DrawerRead { Done, Closed, TimedOut, Broken };

bool SendDrawerMessage(int channel, const DrawerRequest& request);
bool SendDrawerMessage(int channel, const DrawerReply& reply);
// Reads one message into *request / *reply by deadline (time_point::max():
// none).
DrawerRead ReadDrawerMessage(int channel, DrawerRequest* request, std::chrono::steady_clock::time_point deadline);
DrawerRead ReadDrawerMessage(int channel, DrawerReply* reply, std::chrono::steady_clock::time_point deadline);

}  // namespace blankpage::decode
