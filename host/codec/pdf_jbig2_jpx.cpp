// DecodeJbig2 (jbig2dec, embedded stream with optional globals, under a
// memory ceiling) and DecodeJpx (OpenJPEG from memory, strict mode).
#include "host/codec/pdf_codecs.h"

#include "host/page/memory_budget.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include <openjpeg.h>
// Last: jbig2.h defines the keyword inline away when it is not a macro,
// which breaks every header after it; the definition is undone at once.
#include <jbig2.h>

namespace blankpage::codec {

#undef inline

namespace {

// jbig2dec's allocations, each with its size in front, under a ceiling, so
// that a page information segment claiming a huge page cannot take memory.
struct Jbig2Memory {
    // Each context is handed &memory.callbacks, so this member has to stay at offset zero for Of
    // to cast its address back to the whole struct.
    Jbig2Allocator callbacks;  // first: the allocator is found from its callbacks
    // Sum of the sizes asked for in blocks not yet freed. The header bytes are not counted.
    std::uint64_t used;
    std::uint64_t ceiling;

    static Jbig2Memory* Of(Jbig2Allocator* a) { return reinterpret_cast<Jbig2Memory*>(a); }
    // Room for the stored size. It is wider than a size_t so that the pointer handed out keeps
    // 16-byte alignment when malloc's block has it.
    static constexpr std::size_t kHeader = 16;

    // Null means refused, either by the ceiling or by malloc, and used is then unchanged. With a
    // ceiling of 100 and 70 in use, 30 are left, so a request for 40 is refused before malloc is
    // asked.
    static void* Alloc(Jbig2Allocator* a, std::size_t size) {
        Jbig2Memory* m = Of(a);
        // The min keeps the unsigned subtraction from wrapping should used ever exceed the
        // ceiling. The size is compared with what is left, not added to used, so a huge size
        // cannot overflow the test.
        if (size > m->ceiling - std::min(m->used, m->ceiling)) return nullptr;
        auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
        if (block == nullptr) return nullptr;
        std::memcpy(block, &size, sizeof size);
        m->used += size;
        return block + kHeader;
    }
    // Takes a pointer that Alloc gave: the size stored in front of it is what gets subtracted from
    // used, so the count returns to where it was before that block.
    static void Free(Jbig2Allocator* a, void* p) {
        if (p == nullptr) return;
        auto* block = static_cast<unsigned char*>(p) - kHeader;
        std::size_t size;
        std::memcpy(&size, block, sizeof size);
        Of(a)->used -= size;
        std::free(block);
    }
    // Always moves to a new block. Old and new count together until the old one is freed, so
    // growing 40 bytes to 60 needs 60 more under the ceiling, not 20. On failure the old block
    // stays valid and still counted, as realloc's callers expect.
    static void* Realloc(Jbig2Allocator* a, void* p, std::size_t size) {
        if (p == nullptr) return Alloc(a, size);
        auto* block = static_cast<unsigned char*>(p) - kHeader;
        std::size_t old;
        std::memcpy(&old, block, sizeof old);
        void* fresh = Alloc(a, size);
        if (fresh == nullptr) return nullptr;
        std::memcpy(fresh, p, std::min(old, size));
        Free(a, p);
        return fresh;
    }
};
static_assert(std::is_standard_layout<Jbig2Memory>::value, "the allocator is found from its callbacks");

// jbig2dec's first warning or error: either means a damaged page.
struct Jbig2Messages {
    std::string errors;
    static void OnMessage(void* self, const char* message, Jbig2Severity severity, std::uint32_t) {
        auto* m = static_cast<Jbig2Messages*>(self);
        // Lower severities are ignored. A null message is stored as "?" because the decoder takes
        // an empty string to mean that nothing was reported.
        if (severity >= JBIG2_SEVERITY_WARNING && m->errors.empty()) m->errors = message != nullptr ? message : "?";
    }
};

// Bytes of a memory block read by OpenJPEG.
struct JpxSource {
    const std::string* data;
    // Offset of the next byte to read. Skip and Seek keep it within 0 and the data's size, the
    // size itself meaning the end.
    std::uint64_t position = 0;

    static OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T size, void* self) {
        auto* s = static_cast<JpxSource*>(self);
        // OpenJPEG takes -1, not 0, as the end of the stream. A read that starts before the end
        // but reaches past it gives the bytes that are left.
        if (s->position >= s->data->size()) return static_cast<OPJ_SIZE_T>(-1);
        const std::uint64_t count = std::min<std::uint64_t>(size, s->data->size() - s->position);
        std::memcpy(buffer, s->data->data() + s->position, static_cast<std::size_t>(count));
        s->position += count;
        return static_cast<OPJ_SIZE_T>(count);
    }
    // The move is cut to the data's bounds and the distance really moved is returned: at position
    // 90 of 100, a skip of 20 ends at 100 and gives 10. A negative count moves back, no further
    // than the start.
    static OPJ_OFF_T Skip(OPJ_OFF_T count, void* self) {
        auto* s = static_cast<JpxSource*>(self);
        const auto size = static_cast<std::int64_t>(s->data->size());
        const std::int64_t target = std::clamp<std::int64_t>(static_cast<std::int64_t>(s->position) + count, 0, size);
        const OPJ_OFF_T moved = target - static_cast<std::int64_t>(s->position);
        s->position = static_cast<std::uint64_t>(target);
        return moved;
    }
    static OPJ_BOOL Seek(OPJ_OFF_T offset, void* self) {
        auto* s = static_cast<JpxSource*>(self);
        // An offset equal to the size is accepted; the next Read then reports the end.
        if (offset < 0 || static_cast<std::uint64_t>(offset) > s->data->size()) return OPJ_FALSE;
        s->position = static_cast<std::uint64_t>(offset);
        return OPJ_TRUE;
    }
};

// The first error or warning from OpenJPEG. Both handlers lead here, so a mere warning also leaves
// text behind, and DecodeJpx fails on any text.
struct JpxMessages {
    std::string first;
    static void Report(const char* message, void* self) {
        auto* m = static_cast<JpxMessages*>(self);
        if (m->first.empty() && message != nullptr) {
            // OpenJPEG ends its messages with a line break, which is cut off because the text
            // becomes the tail of a failure's sentence.
            m->first = message;
            while (!m->first.empty() && (m->first.back() == '\n' || m->first.back() == '\r')) m->first.pop_back();
        }
    }
};

// Owns the OpenJPEG objects of one decode and frees those that were created, whether DecodeJpx
// returns early, throws or finishes.
struct JpxHandles {
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;
    ~JpxHandles() {
        if (image != nullptr) opj_image_destroy(image);
        if (codec != nullptr) opj_destroy_codec(codec);
        if (stream != nullptr) opj_stream_destroy(stream);
    }
};

// Chooses between OpenJPEG's two codecs from the first 12 bytes. Data that is shorter or starts
// otherwise is taken as a bare codestream.
bool IsJp2File(const std::string& data) {
    static const unsigned char kSignature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return data.size() >= sizeof kSignature && std::memcmp(data.data(), kSignature, sizeof kSignature) == 0;
}

// A component's sample as 8 bits.
inline std::uint8_t JpxSample(const opj_image_comp_t& c, std::size_t index) {
    // Needs a precision of at least 1, for the shift below and so that top is not zero; DecodeJpx
    // checks this before any sample is read.
    std::int64_t v = c.data[index];
    // Signed samples are moved up by half their range: at 8 bits, -128 becomes 0 and 127 becomes
    // 255.
    if (c.sgnd) v += std::int64_t{1} << (c.prec - 1);
    const std::int64_t top = (std::int64_t{1} << c.prec) - 1;
    v = std::clamp<std::int64_t>(v, 0, top);
    if (c.prec == 8) return static_cast<std::uint8_t>(v);
    // Scales to 0..255, adding half the divisor to round to nearest. At 12 bits top is 4095, so
    // 2048 gives (522240 + 2047) / 4095 = 128; at 1 bit, 1 gives 255.
    return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
}

// The cast truncates, so the added half makes it round: 127.6 becomes 128. Values outside the
// range end at 0 or 255.
inline std::uint8_t ClampByte(double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

// jbig2dec decodes the segments that are whole and drops, silently, one the
// data ends inside; the segment headers are walked here to tell that apart.
// True when every segment's data lies within the stream (or a segment of
// unknown length, which only the last may be, runs to its end).
bool SegmentsAreWhole(const std::string& data) {
    // Each round reads one segment header and jumps over its data. Empty data passes, and
    // DecodeJbig2 then reports that it holds no page.
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::size_t size = data.size();
    auto read32 = [&](std::size_t at) {
        return std::uint32_t{p[at]} << 24 | std::uint32_t{p[at + 1]} << 16 | std::uint32_t{p[at + 2]} << 8 | p[at + 3];
    };
    std::size_t at = 0;
    while (at < size) {
        // The shortest start of a header: four bytes of number, one of flags and one of
        // referred-to count.
        if (size - at < 6) return false;
        const std::uint32_t number = read32(at);
        const bool longPage = (p[at + 4] & 0x40) != 0;
        std::size_t cursor = at + 5;
        // The top three bits hold the count of referred-to segments when it is small; 7 marks the
        // long form, where a four-byte field holds the count in its low 29 bits.
        std::uint64_t referred = p[cursor] >> 5;
        std::size_t referredBytes = 1;
        if (referred == 7) {
            if (size - cursor < 4) return false;
            referred = read32(cursor) & 0x1FFFFFFF;
            // The long form is followed by one retention bit for each referred-to segment and one
            // more, in whole bytes: 20 segments take 4 + 28 / 8 = 7 bytes.
            referredBytes = 4 + (referred + 8) / 8;
        }
        cursor += referredBytes;
        // The width of each referred-to number follows from this segment's own number, since a
        // segment refers to earlier ones.
        const std::uint64_t numberBytes = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
        // Referred-to numbers, page association and the four-byte data length. Segment 3 with two
        // references and a short page number has 2 + 1 + 4 = 7 bytes here, 13 for the whole
        // header.
        const std::uint64_t rest = referred * numberBytes + (longPage ? 4 : 1) + 4;
        // cursor may already be past the end after a long count, and the unsigned subtraction
        // would then wrap, so that is tested first.
        if (cursor > size || size - cursor < rest) return false;
        cursor += static_cast<std::size_t>(rest);
        const std::uint32_t length = read32(cursor - 4);
        if (length == 0xFFFFFFFF) return true;  // runs to the end of the stream
        if (size - cursor < length) return false;
        at = cursor + length;
    }
    return true;
}

}  // namespace

std::uint64_t Jbig2CeilingBytes(std::uint32_t width, std::uint32_t height) {
    // The page, the region being decoded and the symbols: a few pages'
    // worth, and room for the symbol dictionaries of a page of text.
    return (std::uint64_t{16} << 20) + 4 * ((std::uint64_t{width} + 7) / 8) * height;
}

CodecOutcome DecodeJbig2(const std::string& data, const std::string& globals, std::uint32_t width, std::uint32_t height,
                         const PrepareRows& prepare, std::string* error) {
    // The caller is told the same figure that Jbig2Memory enforces below, so what it reserves
    // covers the library's largest use.
    RowTarget* target = prepare(1, Jbig2CeilingBytes(width, height));
    if (target == nullptr) return CodecOutcome::Failed;
    // The contexts keep pointers to memory and messages, so both are declared before them and each
    // path frees its contexts before returning.
    Jbig2Memory memory{Jbig2Allocator{Jbig2Memory::Alloc, Jbig2Memory::Free, Jbig2Memory::Realloc}, 0,
                       Jbig2CeilingBytes(width, height)};
    Jbig2Messages messages;
    Jbig2GlobalCtx* globalContext = nullptr;
    if (!globals.empty()) {
        // The globals are parsed by a context of their own, which jbig2_make_global_ctx then turns
        // into the shared one. reader must not be used or freed after that; globalContext stands
        // for it.
        Jbig2Ctx* reader =
            jbig2_ctx_new(&memory.callbacks, JBIG2_OPTIONS_EMBEDDED, nullptr, Jbig2Messages::OnMessage, &messages);
        if (reader == nullptr) throw std::bad_alloc();
        jbig2_data_in(reader, reinterpret_cast<const unsigned char*>(globals.data()), globals.size());
        globalContext = jbig2_make_global_ctx(reader);
        if (!messages.errors.empty()) {
            jbig2_global_ctx_free(globalContext);
            *error = "the JBIG2 globals are damaged: " + messages.errors;
            return CodecOutcome::Failed;
        }
    }
    if (!SegmentsAreWhole(data)) {
        jbig2_global_ctx_free(globalContext);
        *error = "the JBIG2 data is damaged: it ends inside a segment";
        return CodecOutcome::Failed;
    }
    Jbig2Ctx* context =
        jbig2_ctx_new(&memory.callbacks, JBIG2_OPTIONS_EMBEDDED, globalContext, Jbig2Messages::OnMessage, &messages);
    if (context == nullptr) {
        jbig2_global_ctx_free(globalContext);
        throw std::bad_alloc();
    }
    jbig2_data_in(context, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Streams embedded in a PDF carry no end-of-page segment, so the page is closed here;
    // jbig2_page_out hands out completed pages only.
    jbig2_complete_page(context);
    // After any message no page is asked for, so a partly decoded one never reaches the target.
    Jbig2Image* page = messages.errors.empty() ? jbig2_page_out(context) : nullptr;
    CodecOutcome outcome = CodecOutcome::Failed;
    if (page == nullptr) {
        *error = "the JBIG2 data is damaged: " +
                 (messages.errors.empty() ? std::string("it holds no page") : messages.errors);
    } else if (page->width < width || page->height < height) {
        *error = "the JBIG2 page is " + std::to_string(page->width) + " x " + std::to_string(page->height) +
                 " pixels, the image " + std::to_string(width) + " x " + std::to_string(height);
    } else {
        // jbig2dec gives 1 for black; the filter gives 0 for black.
        const std::size_t rowBytes = (std::size_t{width} + 7) / 8;
        // A page larger than the image is cropped to its top left corner: rows step by the page's
        // stride on input, while rowBytes are written. For a width of 10 that is 2 bytes, the 6
        // padding bits inverted too.
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* out = target->Row(y);
            const std::uint8_t* in = page->data + std::size_t{page->stride} * y;
            for (std::size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<std::uint8_t>(~in[i]);
            target->RowDone(y);
        }
        outcome = CodecOutcome::Decoded;
    }
    // The page goes back to the context it came from before that context is freed, and the globals
    // go last because the context refers to them.
    if (page != nullptr) jbig2_release_page(context, page);
    jbig2_ctx_free(context);
    jbig2_global_ctx_free(globalContext);
    return outcome;
}

CodecOutcome DecodeJpx(const std::string& data, std::uint32_t width, std::uint32_t height, int wantComponents,
                       const PrepareRows& prepare, std::string* error) {
    // source and messages are declared before h, so they are destroyed after the stream and codec
    // that point to them.
    JpxSource source{&data};
    JpxMessages messages;
    JpxHandles h;
    h.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    h.codec = opj_create_decompress(IsJp2File(data) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (h.stream == nullptr || h.codec == nullptr) throw std::bad_alloc();
    // The null is the stream's free function: source lives on this stack and is not OpenJPEG's to
    // release.
    opj_stream_set_user_data(h.stream, &source, nullptr);
    opj_stream_set_user_data_length(h.stream, data.size());
    opj_stream_set_read_function(h.stream, JpxSource::Read);
    opj_stream_set_skip_function(h.stream, JpxSource::Skip);
    opj_stream_set_seek_function(h.stream, JpxSource::Seek);
    opj_set_error_handler(h.codec, JpxMessages::Report, &messages);
    opj_set_warning_handler(h.codec, JpxMessages::Report, &messages);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    auto fail = [&](const char* what) {
        *error = std::string("the JPEG 2000 data is damaged: ") +
                 (messages.first.empty() ? what : messages.first.c_str());
        return CodecOutcome::Failed;
    };
    // In strict mode a codestream that ends early is an error; otherwise OpenJPEG may deliver an
    // image with the missing parts made up.
    if (!opj_setup_decoder(h.codec, &parameters) || !opj_decoder_set_strict_mode(h.codec, OPJ_TRUE))
        return fail("the decoder cannot be set up");
    if (!opj_read_header(h.stream, h.codec, &h.image) || h.image == nullptr) return fail("no readable header");
    const opj_image_t& image = *h.image;
    // The image area lies on a reference grid and need not start at zero: x0 = 16 and x1 = 656
    // make 640 pixels. The order of the corners is tested first because the subtraction is
    // unsigned.
    if (image.x1 <= image.x0 || image.y1 <= image.y0 || image.x1 - image.x0 != width || image.y1 - image.y0 != height) {
        *error = "the JPEG 2000 data's size differs from the image's " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels";
        return CodecOutcome::Failed;
    }
    const int available = static_cast<int>(image.numcomps);
    int components = wantComponents;
    if (components == 0) {
        // Without a colour space in the PDF the codestream's own decides; an
        // extra component (alpha) is left out.
        if (available == 1 || available == 2)
            components = 1;
        else if (available == 4 && image.color_space == OPJ_CLRSPC_CMYK)
            components = 4;
        else if (available == 3 || available == 4)
            components = 3;
        else
            return CodecOutcome::Unsupported;
    }
    // Surplus components are allowed and ignored: 3 wanted of 4 takes the first three, while 3
    // wanted of 1 is Unsupported.
    if (available < components || (components != 1 && components != 3 && components != 4))
        return CodecOutcome::Unsupported;
    // A step of 1 both ways means full size, which the shared pixel index below relies on. The
    // precision limits are what JpxSample needs. Components that are not delivered are not
    // checked.
    for (int c = 0; c < components; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.prec < 1 || comp.prec > 16) return CodecOutcome::Unsupported;
    }
    const bool ycc = components == 3 && image.color_space == OPJ_CLRSPC_SYCC;
    // OpenJPEG decodes every component into 32-bit samples, besides its
    // code-block buffers.
    std::uint64_t libraryBytes = 4u << 20;
    // Counts the components left out as well, since they are decoded too. Four of 1000 x 800 add
    // 12,800,000 bytes to the 4,194,304 set aside.
    for (int c = 0; c < available; ++c)
        libraryBytes = page::AddBytes(libraryBytes,
                                      page::MultiplyBytes(page::MultiplyBytes(image.comps[c].w, image.comps[c].h), 4));
    RowTarget* target = prepare(components, libraryBytes);
    if (target == nullptr) return CodecOutcome::Failed;
    // Ending the decompression can still find damage after the pixels are there. Messages since
    // the handlers were set count, those from reading the header included.
    if (!opj_decode(h.codec, h.stream, h.image) || !opj_end_decompress(h.codec, h.stream) || !messages.first.empty())
        return fail("the image cannot be decoded");
    for (int c = 0; c < components; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        // The rows below index each component by the image's width, so its buffer must exist and
        // have exactly these dimensions.
        if (comp.data == nullptr || comp.w != width || comp.h != height) return fail("a component is missing");
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = target->Row(y);
        // Widened before multiplying, so that the index of a large image does not overflow 32
        // bits.
        const std::size_t first = std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c)
                out[std::size_t{x} * components + c] = JpxSample(image.comps[c], first + x);
            if (ycc) {
                std::uint8_t* p = out + std::size_t{x} * 3;
                // All three values are read before p is overwritten. Chroma is centred on 128:
                // bytes 100, 128 and 200 give cr = 72 and so red 201, green 49 and blue 100.
                const double luma = p[0], cb = p[1] - 128.0, cr = p[2] - 128.0;
                p[0] = ClampByte(luma + 1.402 * cr);
                p[1] = ClampByte(luma - 0.344136 * cb - 0.714136 * cr);
                p[2] = ClampByte(luma + 1.772 * cb);
            }
        }
        target->RowDone(y);
    }
    return CodecOutcome::Decoded;
}

}  // namespace blankpage::codec
