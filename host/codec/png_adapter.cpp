// The libpng adapter: the error and warning handlers of the host's one PNG
// decoder and one PNG encoder, each libpng call under its own setjmp.
#include "host/codec/png_adapter.h"

#include "host/codec/decoder_warnings.h"

namespace blankpage::codec {

// What libpng's callbacks reach; only plain data: the jumps back into the
// steps skip no destructor.
struct PngDecoder::State {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    PngMessages* messages = nullptr;
    bool failed = false;     // libpng raised an error: no step goes on
    bool endOfFile = false;  // the file ended before libpng had what it asked for

    // A non-null info implies a non-null png, because the constructor makes info only from a png
    // it got. Testing info therefore covers both structs.
    bool Usable() const { return info != nullptr && !failed; }
};

struct PngEncoder::State {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string* out = nullptr;
    PngMessages* messages = nullptr;
    bool failed = false;

    bool Usable() const { return info != nullptr && !failed; }
};

namespace {

// Both State types share the members used here, so one template serves reading and writing. The
// error pointer is the State that the constructor gave to libpng.
template <class State>
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* state = static_cast<State*>(png_get_error_ptr(png));
    // The text is copied before the jump, since libpng may have built it in a buffer on the stack
    // that is being left. An error already in messages is kept.
    if (state->messages->error.empty()) state->messages->error = message;
    state->failed = true;
    // The value 1 makes the step's setjmp return a second time with something other than 0, which
    // the step turns into false.
    png_longjmp(png, 1);
}

void OnDecoderWarning(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngDecoder::State*>(png_get_error_ptr(png));
    std::string& damage = state->messages->damage;
    // The warning text alone does not tell whether pixels are lost, so the chunk being read at
    // this moment decides. The handler returns, and decoding goes on.
    if (damage.empty() && PngWarningLosesPixels(png_get_io_chunk_type(png))) damage = message;
}

// With a null handler libpng would fall back on its own, which prints to stderr; this empty one
// keeps it silent.
void OnEncoderWarning(png_structp, png_const_charp) {}

// libpng's reads from the file, noting when the file ends early.
void ReadFromFile(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<PngDecoder::State*>(png_get_io_ptr(png));
    // With an item size of 1, fread counts bytes: 8 asked for with 5 left returns 5, which is an
    // error here.
    if (std::fread(data, 1, length, state->file) != length) {
        // This tells a short file from a failed read, as both raise the same message. It must come
        // before png_error, which does not return.
        state->endOfFile = std::feof(state->file) != 0;
        png_error(png, "Read Error");
    }
}

void AppendToString(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngEncoder::State*>(png_get_io_ptr(png));
    // The flag carries the failure out of the catch block. Jumping from inside it would skip the
    // end of the exception's handling, and letting the exception pass would send it through
    // libpng's C frames.
    bool appended = true;
    try {
        state->out->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        appended = false;
    }
    if (!appended) png_error(png, "out of memory");
}

// The bytes are in the string already. A null flush function would make libpng use its default,
// which treats the I/O pointer as a FILE.
void Flush(png_structp) {}

}  // namespace

PngDecoder::PngDecoder(std::FILE* file, PngMessages& messages) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.file = file;
    state.messages = &messages;
    // The State is filled first because the handlers can run during creation: a library version
    // mismatch raises a warning. libpng keeps its address, which the heap allocation holds steady.
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError<PngDecoder::State>, OnDecoderWarning);
    if (state.png == nullptr) return;
    state.info = png_create_info_struct(state.png);
    png_set_read_fn(state.png, &state, ReadFromFile);
}

PngDecoder::~PngDecoder() {
    // When only the info struct could not be made, png still has to be freed, hence the null in
    // its place. The file stays open for its owner.
    if (state_->png != nullptr)
        png_destroy_read_struct(&state_->png, state_->info != nullptr ? &state_->info : nullptr, nullptr);
}

bool PngDecoder::Created() const { return state_->info != nullptr; }
png_structp PngDecoder::Png() const { return state_->png; }
png_infop PngDecoder::Info() const { return state_->info; }
bool PngDecoder::InputEnded() const { return state_->endOfFile; }

bool PngDecoder::ReadInfo() {
    if (!state_->Usable()) return false;
    // Each step sets its own jump target, because a target is dead once the function that called
    // setjmp has returned.
    if (setjmp(png_jmpbuf(state_->png)) != 0) return false;
    png_read_info(state_->png, state_->info);
    return true;
}

// Transformations must be chosen after ReadInfo and before the update below. An interlaced image
// gives 7 passes.
bool PngDecoder::SetRowForm(PngRowForm form, int* passes) {
    if (!state_->Usable()) return false;
    if (setjmp(png_jmpbuf(state_->png)) != 0) return false;
    switch (form) {
        case PngRowForm::AsStored: break;
        // A 2-bit byte 0x1B becomes the four bytes 0, 1, 2, 3, so a row then takes one byte per
        // pixel.
        case PngRowForm::ByteIndexes: png_set_packing(state_->png); break;
        case PngRowForm::EightBitSamples:
            png_set_expand(state_->png);
            // Expansion raises short samples to 8 bits but leaves 16-bit ones alone, so they need
            // this second call.
            png_set_scale_16(state_->png);
            break;
    }
    *passes = png_set_interlace_handling(state_->png);
    // After this, info describes the transformed rows, so a row size taken from it earlier may be
    // too small.
    png_read_update_info(state_->png, state_->info);
    return true;
}

// With several passes, give each row the same buffer in every pass: libpng fills in that pass's
// pixels and relies on the earlier ones being there.
bool PngDecoder::ReadRow(png_bytep row) {
    if (!state_->Usable()) return false;
    if (setjmp(png_jmpbuf(state_->png)) != 0) return false;
    png_read_row(state_->png, row, nullptr);
    return true;
}

bool PngDecoder::ReadEnd() {
    if (!state_->Usable()) return false;
    if (setjmp(png_jmpbuf(state_->png)) != 0) return false;
    png_read_end(state_->png, state_->info);
    return true;
}

PngEncoder::PngEncoder(std::string* out, PngMessages& messages) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.out = out;
    state.messages = &messages;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError<PngEncoder::State>, OnEncoderWarning);
    if (state.png == nullptr) return;
    state.info = png_create_info_struct(state.png);
    png_set_write_fn(state.png, &state, AppendToString, Flush);
}

PngEncoder::~PngEncoder() {
    if (state_->png != nullptr)
        png_destroy_write_struct(&state_->png, state_->info != nullptr ? &state_->info : nullptr);
}

bool PngEncoder::Created() const { return state_->info != nullptr; }

bool PngEncoder::WriteHeader(const PngHeader& header) {
    if (!state_->Usable()) return false;
    if (setjmp(png_jmpbuf(state_->png)) != 0) return false;
    png_structp png = state_->png;
    png_infop info = state_->info;
    png_set_IHDR(png, info, header.width, header.height, 8, header.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // This follows IHDR because libpng checks the palette size against the colour type and depth:
    // at 8 bits, more than 256 entries raise an error.
    if (header.palette != nullptr) png_set_PLTE(png, info, header.palette, header.paletteSize);
    png_set_compression_level(png, header.compressionLevel);
    png_set_compression_strategy(png, header.compressionStrategy);
#ifdef PNG_WRITE_CHECK_FOR_INVALID_INDEX_SUPPORTED
    if (!header.checkIndexes) png_set_check_for_invalid_index(png, 0);
#endif
    png_set_filter(png, PNG_FILTER_TYPE_BASE, header.filters);
    // One value serves both axes; 300 dots per inch is about 11811 per metre.
    if (header.pixelsPerMetre != 0)
        png_set_pHYs(png, info, header.pixelsPerMetre, header.pixelsPerMetre, PNG_RESOLUTION_METER);
    // The chunks before the image data are written from what info holds now, so the settings above
    // must come first.
    png_write_info(png, info);
    return true;
}

bool PngEncoder::WriteRow(const std::uint8_t* row) {
    if (!state_->Usable()) return false;
    if (setjmp(png_jmpbuf(state_->png)) != 0) return false;
    // The cast only satisfies the parameter type; libpng copies the row before it filters or
    // transforms it.
    png_write_row(state_->png, const_cast<png_bytep>(row));
    return true;
}

// The string holds a complete PNG only once this returns true. A failed step leaves the bytes
// appended so far in it.
bool PngEncoder::WriteEnd() {
    if (!state_->Usable()) return false;
    if (setjmp(png_jmpbuf(state_->png)) != 0) return false;
    png_write_end(state_->png, state_->info);
    return true;
}

}  // namespace blankpage::codec
