// DecodeJpx and DecodeJpxFile: OpenJPEG from memory, in strict mode, its
// messages to the decode's own sink.
#include "host/codec/openjpeg_adapter.h"

#include "host/page/memory_budget.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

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

std::uint64_t BigEndian(const std::string& data, std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    return value;
}

// The boxes between begin and end: for each, its type, and where its
// contents begin and end. Stops at a box that does not fit.
template <typename Visit>
void ForEachBox(const std::string& data, std::size_t begin, std::size_t end, const Visit& visit) {
    std::size_t at = begin;
    while (end - at >= 8) {
        std::uint64_t length = BigEndian(data, at, 4);
        const std::string type = data.substr(at + 4, 4);
        std::size_t header = 8;
        if (length == 1) {
            if (end - at < 16) return;
            length = BigEndian(data, at + 8, 8);
            header = 16;
        } else if (length == 0) {
            length = end - at;  // to the end
        }
        if (length < header || length > end - at) return;
        visit(type, at + header, static_cast<std::size_t>(at + length));
        at += static_cast<std::size_t>(length);
    }
}

// Dots per inch of a resolution box's horizontal resolution (HRcN / HRcD *
// 10^HRcE pixels per metre), 0 when it holds none.
std::uint32_t BoxResolution(const std::string& data, std::size_t begin, std::size_t end) {
    if (end - begin < 10) return 0;
    const double numerator = static_cast<double>(BigEndian(data, begin + 4, 2));
    const double denominator = static_cast<double>(BigEndian(data, begin + 6, 2));
    const auto exponent = static_cast<signed char>(data[begin + 9]);
    if (denominator == 0) return 0;
    double perMetre = numerator / denominator;
    for (int i = 0; i < exponent; ++i) perMetre *= 10;
    for (int i = 0; i > exponent; --i) perMetre /= 10;
    return perMetre >= 1 && perMetre < 4e7 ? static_cast<std::uint32_t>(perMetre * 0.0254 + 0.5) : 0;
}

// The resolution of a JP2 file: jp2h / res / resc, else resd.
std::uint32_t Jp2Resolution(const std::string& data) {
    std::uint32_t capture = 0, display = 0;
    ForEachBox(data, 0, data.size(), [&](const std::string& type, std::size_t begin, std::size_t end) {
        if (type != "jp2h") return;
        ForEachBox(data, begin, end, [&](const std::string& inner, std::size_t b, std::size_t e) {
            if (inner != "res ") return;
            ForEachBox(data, b, e, [&](const std::string& box, std::size_t rb, std::size_t re) {
                if (box == "resc") capture = BoxResolution(data, rb, re);
                if (box == "resd") display = BoxResolution(data, rb, re);
            });
        });
    });
    return capture != 0 ? capture : display;
}

// The enumerated colour space of a JP2 file's colour box (jp2h / colr,
// method 1): 12 CMYK, 16 sRGB, 17 gray, 18 sYCC; 0 when it names none.
// OpenJPEG sets the image's colour space only once it has decoded it.
std::uint32_t Jp2EnumeratedColourSpace(const std::string& data) {
    std::uint32_t space = 0;
    ForEachBox(data, 0, data.size(), [&](const std::string& type, std::size_t begin, std::size_t end) {
        if (type != "jp2h") return;
        ForEachBox(data, begin, end, [&](const std::string& inner, std::size_t b, std::size_t e) {
            if (inner == "colr" && space == 0 && e - b >= 7 && data[b] == 1)
                space = static_cast<std::uint32_t>(BigEndian(data, b + 3, 4));
        });
    });
    return space;
}

// The image's colour space: OpenJPEG's, else the JP2 file's colour box's.
OPJ_COLOR_SPACE ColourSpaceOf(const opj_image_t& image, const std::string& data) {
    if (image.color_space != OPJ_CLRSPC_UNKNOWN && image.color_space != OPJ_CLRSPC_UNSPECIFIED)
        return image.color_space;
    switch (IsJp2File(data) ? Jp2EnumeratedColourSpace(data) : 0) {
        case 12: return OPJ_CLRSPC_CMYK;
        case 16: return OPJ_CLRSPC_SRGB;
        case 17: return OPJ_CLRSPC_GRAY;
        case 18: return OPJ_CLRSPC_SYCC;
        default: return image.color_space;
    }
}

// One decode: the data's source, the codec, its messages, the image.
class JpxDecode {
public:
    explicit JpxDecode(const std::string& data) : source_{&data} {}

    // Sets up the codec (JP2 or a bare codestream, as the data begins) and
    // reads the header: ok, or the failure.
    page::Status ReadHeader() {
        h_.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
        h_.codec = opj_create_decompress(IsJp2File(*source_.data) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
        if (h_.stream == nullptr || h_.codec == nullptr) return CodecOutOfMemory();
        opj_stream_set_user_data(h_.stream, &source_, nullptr);
        opj_stream_set_user_data_length(h_.stream, source_.data->size());
        opj_stream_set_read_function(h_.stream, JpxSource::Read);
        opj_stream_set_skip_function(h_.stream, JpxSource::Skip);
        opj_stream_set_seek_function(h_.stream, JpxSource::Seek);
        opj_set_error_handler(h_.codec, JpxMessages::Report, &messages_);
        opj_set_warning_handler(h_.codec, JpxMessages::Report, &messages_);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(h_.codec, &parameters) || !opj_decoder_set_strict_mode(h_.codec, OPJ_TRUE))
            return Fail("the decoder cannot be set up");
        if (!opj_read_header(h_.stream, h_.codec, &h_.image) || h_.image == nullptr) return Fail("no readable header");
        return {};
    }

    const opj_image_t& Image() const { return *h_.image; }

    // What OpenJPEG takes to decode the image: every component in 32-bit
    // samples, besides its code-block buffers.
    std::uint64_t LibraryBytes() const {
        std::uint64_t bytes = 4u << 20;
        for (OPJ_UINT32 c = 0; c < h_.image->numcomps; ++c)
            bytes = page::AddBytes(
                bytes, page::MultiplyBytes(page::MultiplyBytes(h_.image->comps[c].w, h_.image->comps[c].h), 4));
        return bytes;
    }

    // Decodes the whole image, every component of the width and height:
    // ok, or the failure (any message of OpenJPEG in strict mode is one).
    page::Status Decode(std::uint32_t width, std::uint32_t height, const std::vector<int>& used) {
        if (!opj_decode(h_.codec, h_.stream, h_.image) || !opj_end_decompress(h_.codec, h_.stream) ||
            !messages_.first.empty())
            return Fail("the image cannot be decoded");
        for (int c : used) {
            const opj_image_comp_t& comp = h_.image->comps[c];
            if (comp.data == nullptr || comp.w != width || comp.h != height) return Fail("a component is missing");
        }
        return {};
    }

    // The damage of the data, in OpenJPEG's words when it gave some, else what.
    page::Status Fail(const char* what) const {
        return page::Status(page::Failure::Input, std::string("the JPEG 2000 data is damaged: ") +
                                                      (messages_.first.empty() ? what : messages_.first.c_str()));
    }

private:
    JpxSource source_;
    JpxMessages messages_;
    JpxHandles h_;
};

// Whether a component can be delivered as 8-bit samples at the image's full size.
bool Deliverable(const opj_image_comp_t& comp) {
    return comp.dx == 1 && comp.dy == 1 && comp.prec >= 1 && comp.prec <= 16;
}

// Writes the used components of image, as 8-bit samples, into target row
// by row; sYCC turned to RGB when ycc (the first three used).
void WriteRows(const opj_image_t& image, const std::vector<int>& used, bool ycc, std::uint32_t width,
               std::uint32_t height, RowTarget* target) {
    const std::size_t count = used.size();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = target->Row(y);
        const std::size_t first = std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            for (std::size_t c = 0; c < count; ++c)
                out[std::size_t{x} * count + c] = JpxSample(image.comps[used[c]], first + x);
            if (ycc) {
                std::uint8_t* p = out + std::size_t{x} * count;
                const double luma = p[0], cb = p[1] - 128.0, cr = p[2] - 128.0;
                p[0] = ClampByte(luma + 1.402 * cr);
                p[1] = ClampByte(luma - 0.344136 * cb - 0.714136 * cr);
                p[2] = ClampByte(luma + 1.772 * cb);
            }
        }
        target->RowDone(y);
    }
}

}  // namespace

page::Result<CodecOutcome> DecodeJpx(const std::string& data, std::uint32_t width, std::uint32_t height,
                                     int wantComponents, const PrepareRows& prepare) {
    JpxDecode decode(data);
    if (page::Status read = decode.ReadHeader(); !read.ok()) return read;
    const opj_image_t& image = decode.Image();
    if (image.x1 <= image.x0 || image.y1 <= image.y0 || image.x1 - image.x0 != width || image.y1 - image.y0 != height) {
        return page::Status(page::Failure::Input, "the JPEG 2000 data's size differs from the image's " +
                                                      std::to_string(width) + " x " + std::to_string(height) +
                                                      " pixels");
    }
    const int available = static_cast<int>(image.numcomps);
    const OPJ_COLOR_SPACE space = ColourSpaceOf(image, data);
    int components = wantComponents;
    if (components == 0) {
        // Without a colour space in the PDF the codestream's own decides; an
        // extra component (alpha) is left out.
        if (available == 1 || available == 2)
            components = 1;
        else if (available == 4 && space == OPJ_CLRSPC_CMYK)
            components = 4;
        else if (available == 3 || available == 4)
            components = 3;
        else
            return CodecOutcome::Unsupported;
    }
    if (available < components || (components != 1 && components != 3 && components != 4))
        return CodecOutcome::Unsupported;
    std::vector<int> used;
    for (int c = 0; c < components; ++c) {
        if (!Deliverable(image.comps[c])) return CodecOutcome::Unsupported;
        used.push_back(c);
    }
    const bool ycc = components == 3 && space == OPJ_CLRSPC_SYCC;
    page::Result<RowTarget*> prepared = prepare(components, decode.LibraryBytes());
    if (!prepared.ok()) return std::move(prepared).status();
    if (page::Status decoded = decode.Decode(width, height, used); !decoded.ok()) return decoded;
    WriteRows(image, used, ycc, width, height, prepared.value());
    return CodecOutcome::Decoded;
}

page::Status DecodeJpxFile(const std::string& data, const PrepareJpxFileRows& prepare) {
    JpxDecode decode(data);
    if (page::Status read = decode.ReadHeader(); !read.ok()) return read;
    const opj_image_t& image = decode.Image();
    if (image.x1 <= image.x0 || image.y1 <= image.y0 || image.numcomps == 0)
        return decode.Fail("the image has no pixels");
    const OPJ_COLOR_SPACE space = ColourSpaceOf(image, data);
    JpxFileImage facts;
    facts.width = image.x1 - image.x0;
    facts.resolution = IsJp2File(data) ? Jp2Resolution(data) : 0;
    facts.height = image.y1 - image.y0;
    // The colour components, then an opacity one: those the file marks as
    // opacity (its channel definitions), else a second of two or a fourth
    // of four that is not CMYK's black.
    std::vector<int> colours;
    int alpha = -1;
    const int count = static_cast<int>(image.numcomps);
    for (int c = 0; c < count; ++c) {
        if (image.comps[c].alpha != 0) {
            if (alpha < 0) alpha = c;
        } else {
            colours.push_back(c);
        }
    }
    if (alpha < 0 && (count == 2 || (count == 4 && space != OPJ_CLRSPC_CMYK))) {
        alpha = count - 1;
        colours.pop_back();
    }
    const std::size_t keep = colours.size();
    if (keep != 1 && keep != 3 && !(keep == 4 && space == OPJ_CLRSPC_CMYK))
        return page::Status(page::Failure::Input,
                            "a JPEG 2000 image of " + std::to_string(count) +
                                " components, which blankpage does not read (it reads gray, RGB and CMYK, each with "
                                "or without an opacity component)");
    std::vector<int> used = colours;
    if (alpha >= 0) used.push_back(alpha);
    for (int c : used)
        if (!Deliverable(image.comps[c]) || image.comps[c].w != facts.width || image.comps[c].h != facts.height)
            return page::Status(page::Failure::Input,
                                "a JPEG 2000 image whose components are subsampled or deeper than 16 bits, which "
                                "blankpage does not read");
    facts.colours = static_cast<int>(keep);
    facts.alpha = alpha >= 0;
    facts.bilevel = keep == 1 && image.comps[colours[0]].prec == 1;
    facts.libraryBytes = decode.LibraryBytes();
    const bool ycc = keep == 3 && space == OPJ_CLRSPC_SYCC;
    page::Result<RowTarget*> prepared = prepare(facts);
    if (!prepared.ok()) return std::move(prepared).status();
    if (page::Status decoded = decode.Decode(facts.width, facts.height, used); !decoded.ok()) return decoded;
    WriteRows(image, used, ycc, facts.width, facts.height, prepared.value());
    return {};
}

}  // namespace blankpage::codec
