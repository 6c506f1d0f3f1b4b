// libpng's adapter: read and write structs with their error handlers, their messages to a sink the caller owns.
//
//   PngMessages   libpng's first error, and (reading) its first warning of lost pixels
//   PngRowForm    the rows a decoder delivers: as stored, palette indexes a byte each, or 8-bit samples
//   PngDecoder    a read struct over a stdio file; every step says whether it succeeded
//   PngHeader     what an encoder writes before the rows
//   PngEncoder    a write struct appending to a string; every step says whether it succeeded
//
// libpng reports an error by calling the error handler, which must not
// return: it jumps (png_longjmp) back into the step that called libpng,
// which returns false. The jump crosses libpng's frames only, never the
// caller's. libpng keeps no state outside its structs: decoders and
// encoders on several threads need no lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <png.h>
#include <zlib.h>

namespace blankpage::codec {

struct PngMessages {
    std::string error;   // libpng's first error (an encoder's too), or empty
    std::string damage;  // a decoder's first warning of lost pixels (decoder_warnings.h), or empty
};

enum class PngRowForm {
    AsStored,         // no transformation (1-bit gray: 1 is white)
    ByteIndexes,      // palette indexes of 1, 2 or 4 bits a byte each (png_set_packing)
    EightBitSamples,  // palette to RGB, gray to 8 bits, tRNS to alpha, 16 to 8 bits (png_set_expand, _scale_16)
};

class PngDecoder {
public:
    // Reads file (which outlives the decoder) from where it is, libpng's
    // messages to messages (which outlive it too). When libpng cannot make
    // its structs (memory), Created is false and every step fails.
    PngDecoder(std::FILE* file, PngMessages& messages);
    ~PngDecoder();
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    bool Created() const;
    // libpng's structs, for the png_get_* calls and the png_set_* calls
    // that raise nothing (limits, CRC actions).
    png_structp Png() const;
    png_infop Info() const;

    // The steps of a decode, in this order. Each returns false when libpng
    // raised an error (in messages); every step after that fails too. A
    // warning of lost pixels is kept in messages.damage and the step goes
    // on: the caller looks after each row. passes: the interlace passes to
    // read (1 without interlacing).
    bool ReadInfo();                                // png_read_info
    bool SetRowForm(PngRowForm form, int* passes);  // the transformations, png_read_update_info
    bool ReadRow(png_bytep row);                    // png_read_row
    bool ReadEnd();                                 // png_read_end, the chunks after the image data checked too

    // The file ended before libpng had what it asked for.
    bool InputEnded() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int colourType = PNG_COLOR_TYPE_GRAY;  // 8 bits a sample
    const png_color* palette = nullptr;    // PNG_COLOR_TYPE_PALETTE: paletteSize entries
    int paletteSize = 0;
    int compressionLevel = 1;                      // zlib's, 0 to 9
    int compressionStrategy = Z_DEFAULT_STRATEGY;  // zlib's: Z_RLE finds runs only, the fastest that still packs
    int filters = PNG_FILTER_SUB;                  // the row filters libpng may choose among
    // libpng scans every pixel of a palette image for an index past the
    // palette; false skips it, for a writer whose indexes are below it.
    bool checkIndexes = true;
    std::uint32_t pixelsPerMetre = 0;  // pHYs; 0: none recorded
};

class PngEncoder {
public:
    // Appends the file's bytes to out (which outlives the encoder), libpng's
    // error to messages (which outlive it too; warnings are dropped). When
    // libpng cannot make its structs (memory), Created is false and every
    // step fails.
    PngEncoder(std::string* out, PngMessages& messages);
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    bool Created() const;
    // The steps of an encoding, in this order; each false when libpng
    // raised an error (in messages), and every step after that fails too.
    bool WriteHeader(const PngHeader& header);  // IHDR, PLTE, pHYs and the compression's settings
    bool WriteRow(const std::uint8_t* row);     // png_write_row
    bool WriteEnd();                            // png_write_end

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace blankpage::codec
