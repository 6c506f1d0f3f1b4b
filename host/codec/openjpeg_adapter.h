// OpenJPEG's adapter: a PDF image's JPEG 2000 data decoded from memory, strictly, its messages to the decode's sink.
//
//   DecodeJpx   JPXDecode: 8-bit samples, 1, 3 or 4 components
//
// OpenJPEG reports through the error and warning handlers set on each
// codec, whose user data is the decode's own sink. It keeps no
// process-wide state: decodes on several threads need no lock. The decoder
// follows pdf_codecs.h's rules (the whole image or a failure; prepare
// called once).
#pragma once

#include "host/codec/pdf_codecs.h"

#include <cstdint>
#include <string>

namespace blankpage::codec {

// wantComponents: the image's colour space's component count, or 0 to take
// the codestream's own (1, 3 or 4 delivered, an alpha component left out).
page::Result<CodecOutcome> DecodeJpx(const std::string& data, std::uint32_t width, std::uint32_t height,
                                     int wantComponents, const PrepareRows& prepare);

}  // namespace blankpage::codec
