// The Netpbm formats' headers and samples, for the PNM reader: PBM, PGM and
// PPM in their plain (P1, P2, P3) and raw (P4, P5, P6) forms, and PAM (P7).
//
//   PnmBytes        a file read forward through a buffer, its place and its end known
//   PnmImage        what an image's header says: form, size, maxval, samples per pixel, alpha
//   ReadPnmHeader   an image's header, from its magic number to its first sample
//   SkipPnmRaster   past an image's samples, to where the next image may begin
//   NextPnmImage    whether another image follows (several in one file or stream)
//   PlainSample     one sample of a plain image, its digits checked
//
// The rules are Netpbm's: after the magic number come whitespace-separated
// decimal fields (comments from '#' to the end of the line between them);
// the last field of a raw image ends with one whitespace character, then the
// samples begin. PAM's header is lines of a keyword and its value (WIDTH,
// HEIGHT, DEPTH, MAXVAL, TUPLTYPE), up to ENDHDR. A raw sample is one byte
// when maxval is below 256, else two, most significant first; a raw PBM row
// is its pixels packed eight to a byte, most significant bit first, padded
// to a whole byte. PBM's 1 is black; in PAM's BLACKANDWHITE and in PGM, 0 is
// black.
#pragma once

#include "host/page/status.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace blankpage::decode {

// A file read forward, through a buffer of its own. Get and Peek give a
// byte (0..255) or -1 at the end of the file or on a read error (Failed()
// tells which).
class PnmBytes {
public:
    explicit PnmBytes(std::FILE* file);

    int Get() {
        if (next_ == filled_ && !Fill()) return -1;
        return buffer_[next_++];
    }
    int Peek() {
        if (next_ == filled_ && !Fill()) return -1;
        return buffer_[next_];
    }
    // Copies count bytes to out; false when the file ends (or fails) first.
    bool Read(std::uint8_t* out, std::size_t count);
    // Moves to offset (from the file's start); false when that fails.
    bool Seek(std::uint64_t offset);
    // The offset of the next byte Get would give.
    std::uint64_t Position() const { return start_ + next_; }
    // The file's size when it was opened (or last sought).
    std::uint64_t FileSize() const { return size_; }
    bool Failed() const { return failed_; }

private:
    bool Fill();

    std::FILE* file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t next_ = 0, filled_ = 0;
    std::uint64_t start_ = 0;  // the offset of buffer_[0]
    std::uint64_t size_ = 0;
    bool failed_ = false;
};

// The layout of an image's pixels, as its header says.
enum class PnmTuple : std::uint8_t {
    Bitmap,      // PBM: 1 bit a pixel, 1 black
    BlackWhite,  // PAM BLACKANDWHITE: 0 black, 1 white (maxval 1)
    Gray,        // PGM, PAM GRAYSCALE
    Rgb,         // PPM, PAM RGB
};

struct PnmImage {
    char magic = 0;      // '1'..'7': P1..P7
    bool plain = false;  // P1, P2, P3: decimal text samples
    PnmTuple tuple = PnmTuple::Gray;
    bool alpha = false;  // PAM's _ALPHA tuple types: one more sample, the opacity
    std::uint32_t width = 0, height = 0;
    std::uint32_t maxval = 1;        // the largest sample value, 1..65535 (1 for PBM)
    std::uint32_t samples = 1;       // samples a pixel: 1, 2 (gray + alpha), 3 or 4 (RGB + alpha)
    std::uint64_t rasterOffset = 0;  // where the first sample begins

    // Bytes of one raw row: packed bits for PBM, else width * samples
    // samples of 1 or 2 bytes (saturated, never wrapped).
    std::uint64_t RawRowBytes() const;
    // Bytes of the raw samples of the whole image (saturated).
    std::uint64_t RawBytes() const;
    // Samples of the whole image (pixels for PBM; saturated).
    std::uint64_t SampleCount() const;
    // "a raw PGM image", "a plain PBM image", "a PAM image"...
    std::string Description() const;
};

// Reads the header of the image beginning at bytes' current place into
// *image, leaving bytes at its first sample. An Input failure, in the
// user's words, when it is no header of a PNM image, is damaged or cut
// short, or names what the reader does not read (a PAM tuple type other
// than BLACKANDWHITE, GRAYSCALE and RGB, with or without _ALPHA).
page::Status ReadPnmHeader(PnmBytes& bytes, PnmImage* image);

// Moves bytes past the image's samples (bytes at its first): a raw image's
// by their size, a plain image's by reading every one. False when the file
// ends first or a plain sample is damaged: the image is then the last one
// the file can hold.
bool SkipPnmRaster(PnmBytes& bytes, const PnmImage& image);

// After an image: skips whitespace and comments, then true when another image's magic
// number ('P' and a digit 1..7) follows (bytes left at its 'P'), false at
// the end of the file. *junk is set when something else follows.
bool NextPnmImage(PnmBytes& bytes, bool* junk);

// Reads the next sample of a plain image of maxval (for PBM, maxval 1 and a
// single '0' or '1' character, with or without whitespace around it) into
// *value: ok, or an Input failure saying why (the file ends, a character
// that is no digit, a value above maxval).
page::Status PlainSample(PnmBytes& bytes, const PnmImage& image, std::uint32_t* value);

}  // namespace blankpage::decode
