// Owning handles of Leptonica's images and box lists, and Leptonica's
// messages kept for the preparation's errors instead of going to stderr.
//
//   PixHandle / BoxaHandle   unique owners (pixDestroy / boxaDestroy)
//   NewMask                  a zero 1-bit image
//   LeptonicaFailure         a user's message with Leptonica's own text after it
#pragma once

#include <leptonica/allheaders.h>

#include <cstdint>
#include <memory>
#include <string>

namespace blankpage::codec {

struct PixRelease {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
struct BoxaRelease {
    void operator()(BOXA* boxa) const { boxaDestroy(&boxa); }
};
using PixHandle = std::unique_ptr<PIX, PixRelease>;
using BoxaHandle = std::unique_ptr<BOXA, BoxaRelease>;

// Routes Leptonica's messages of this thread into a buffer that
// LeptonicaFailure reads (the handler is installed once per process; the
// messages of other threads stay with those threads).
void KeepLeptonicaMessages();

// A zero-filled 1-bit image of width x height, or null when Leptonica
// refuses (memory, or sizes beyond its limits).
PixHandle NewMask(std::int32_t width, std::int32_t height);

// what, followed by ": " and Leptonica's last message of this thread when
// it gave one, which is then forgotten.
std::string LeptonicaFailure(const std::string& what);

}  // namespace blankpage::codec
