// DecodeJpx: OpenJPEG from memory, in strict mode, its messages to the
// decode's own sink.
#include "host/codec/openjpeg_adapter.h"

#include "host/page/memory_budget.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <openjpeg.h>

namespace blankpage::codec {

namespace {

// Bytes of a memory block read by OpenJPEG.
struct JpxSource {
    const std::string* data;
    std::uint64_t position = 0;

    static OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T size, void* self) {
        auto* s = static_cast<JpxSource*>(self);
        if (s->position >= s->data->size()) return static_cast<OPJ_SIZE_T>(-1);
        const std::uint64_t count = std::min<std::uint64_t>(size, s->data->size() - s->position);
        std::memcpy(buffer, s->data->data() + s->position, static_cast<std::size_t>(count));
        s->position += count;
        return static_cast<OPJ_SIZE_T>(count);
    }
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
        if (offset < 0 || static_cast<std::uint64_t>(offset) > s->data->size()) return OPJ_FALSE;
        s->position = static_cast<std::uint64_t>(offset);
        return OPJ_TRUE;
    }
};

// The sink of one decode: OpenJPEG's first error or warning, either of
// which means a damaged image in strict mode (decoder_warnings.h), from the
// handlers set on the decode's own codec.
struct JpxMessages {
    std::string first;
    static void Report(const char* message, void* self) {
        auto* m = static_cast<JpxMessages*>(self);
        if (m->first.empty() && message != nullptr) {
            m->first = message;
            while (!m->first.empty() && (m->first.back() == '\n' || m->first.back() == '\r')) m->first.pop_back();
        }
    }
};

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

bool IsJp2File(const std::string& data) {
    static const unsigned char kSignature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return data.size() >= sizeof kSignature && std::memcmp(data.data(), kSignature, sizeof kSignature) == 0;
}

// A component's sample as 8 bits.
inline std::uint8_t JpxSample(const opj_image_comp_t& c, std::size_t index) {
    std::int64_t v = c.data[index];
    if (c.sgnd) v += std::int64_t{1} << (c.prec - 1);
    const std::int64_t top = (std::int64_t{1} << c.prec) - 1;
    v = std::clamp<std::int64_t>(v, 0, top);
    if (c.prec == 8) return static_cast<std::uint8_t>(v);
    return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
}

inline std::uint8_t ClampByte(double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

}  // namespace

page::Result<CodecOutcome> DecodeJpx(const std::string& data, std::uint32_t width, std::uint32_t height,
                                     int wantComponents, const PrepareRows& prepare) {
    JpxSource source{&data};
    JpxMessages messages;
    JpxHandles h;
    h.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    h.codec = opj_create_decompress(IsJp2File(data) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (h.stream == nullptr || h.codec == nullptr) return CodecOutOfMemory();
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
        return page::Status(page::Failure::Input, std::string("the JPEG 2000 data is damaged: ") +
                                                      (messages.first.empty() ? what : messages.first.c_str()));
    };
    if (!opj_setup_decoder(h.codec, &parameters) || !opj_decoder_set_strict_mode(h.codec, OPJ_TRUE))
        return fail("the decoder cannot be set up");
    if (!opj_read_header(h.stream, h.codec, &h.image) || h.image == nullptr) return fail("no readable header");
    const opj_image_t& image = *h.image;
    if (image.x1 <= image.x0 || image.y1 <= image.y0 || image.x1 - image.x0 != width || image.y1 - image.y0 != height) {
        return page::Status(page::Failure::Input, "the JPEG 2000 data's size differs from the image's " +
                                                      std::to_string(width) + " x " + std::to_string(height) +
                                                      " pixels");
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
    if (available < components || (components != 1 && components != 3 && components != 4))
        return CodecOutcome::Unsupported;
    for (int c = 0; c < components; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.prec < 1 || comp.prec > 16) return CodecOutcome::Unsupported;
    }
    const bool ycc = components == 3 && image.color_space == OPJ_CLRSPC_SYCC;
    // OpenJPEG decodes every component into 32-bit samples, besides its
    // code-block buffers.
    std::uint64_t libraryBytes = 4u << 20;
    for (int c = 0; c < available; ++c)
        libraryBytes = page::AddBytes(libraryBytes,
                                      page::MultiplyBytes(page::MultiplyBytes(image.comps[c].w, image.comps[c].h), 4));
    page::Result<RowTarget*> prepared = prepare(components, libraryBytes);
    if (!prepared.ok()) return std::move(prepared).status();
    RowTarget* target = prepared.value();
    if (!opj_decode(h.codec, h.stream, h.image) || !opj_end_decompress(h.codec, h.stream) || !messages.first.empty())
        return fail("the image cannot be decoded");
    for (int c = 0; c < components; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.data == nullptr || comp.w != width || comp.h != height) return fail("a component is missing");
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = target->Row(y);
        const std::size_t first = std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c)
                out[std::size_t{x} * components + c] = JpxSample(image.comps[c], first + x);
            if (ycc) {
                std::uint8_t* p = out + std::size_t{x} * 3;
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
