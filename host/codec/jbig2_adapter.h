// jbig2dec's adapter: a PDF image's JBIG2 data decoded under a memory ceiling, its messages to the decode's sink.
//
//   DecodeJbig2         JBIG2Decode with its globals: 1-bit rows, 0 black
//   Jbig2CeilingBytes   the most jbig2dec may allocate for an image
//
// jbig2dec reports through the callback its contexts are made with, whose
// user data is the decode's own sink; its allocations go through the
// decode's own allocator. It keeps no process-wide state: decodes on
// several threads need no lock. The decoder follows pdf_codecs.h's rules
// (the whole image or a failure; prepare called once).
#pragma once

#include "host/codec/pdf_codecs.h"

#include <cstdint>
#include <string>

namespace blankpage::codec {

// globals: the JBIG2Globals stream's data, or empty. jbig2dec works under a
// ceiling of Jbig2CeilingBytes(width, height).
page::Result<CodecOutcome> DecodeJbig2(const std::string& data, const std::string& globals, std::uint32_t width,
                                       std::uint32_t height, const PrepareRows& prepare);
std::uint64_t Jbig2CeilingBytes(std::uint32_t width, std::uint32_t height);

}  // namespace blankpage::codec
