// Leptonica's adapter: owning handles of its images, and its messages routed to a sink the caller owns.
//
//   PixHandle / BoxaHandle   unique owners (pixDestroy / boxaDestroy)
//   LeptonicaMessages        a scope that keeps its thread's Leptonica messages; Failure puts them in words
//   NewMask                  a zero 1-bit image
//
// Leptonica has one process-wide message handler (leptSetStderrHandler):
// the first LeptonicaMessages installs a forwarding handler, once, which
// hands each message to the innermost LeptonicaMessages of its thread. Once
// installed, a message outside any scope is dropped; before that, Leptonica
// prints it to standard error itself. Leptonica's image functions share no
// state between images: preparations on several threads need no lock (its
// bitmap fonts count references without one; their users guard them).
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

// While it lives, Leptonica's messages on this thread come here (a scope
// made inside another takes them until it ends). Keeps the last one.
class LeptonicaMessages {
public:
    LeptonicaMessages();
    ~LeptonicaMessages();
    LeptonicaMessages(const LeptonicaMessages&) = delete;
    LeptonicaMessages& operator=(const LeptonicaMessages&) = delete;

    // what, followed by ": " and Leptonica's last message when it gave one,
    // which is then forgotten.
    std::string Failure(const std::string& what);

    // The handler's way in: keeps text (without its line end).
    void Keep(const char* text);

private:
    std::string last_;
    LeptonicaMessages* outer_;
};

// A zero-filled 1-bit image of width x height, or null when Leptonica
// refuses (memory, or sizes beyond its limits).
PixHandle NewMask(std::int32_t width, std::int32_t height);

}  // namespace blankpage::codec
