// DecodeScannedImage: reads the image dictionary, picks the record format,
// gets the encoded bytes (general filters undone by qpdf), runs the image
// codec, and turns each decoded row into a record row (RecordRows).
#include "host/decode/pdf_image.h"

#include "host/codec/jbig2_adapter.h"
#include "host/codec/openjpeg_adapter.h"
#include "host/codec/pdf_codecs.h"
#include "host/codec/qpdf_adapter.h"
#include "host/codec/qpdf_streams.h"
#include "host/decode/page_record.h"
#include "host/decode/pdf_colour.h"
#include "host/decode/sample_conversion.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace blankpage::decode {

namespace {

// Decodes one scanned image of a PDF into a page record. ImageReader::Run reads the dictionary
// into an ImageLayout, refusing what it can before memory is reserved; ReadEncoded then fills
// encoded_, and Decode hands that to the image codec. The codec calls back into Prepare once it
// knows its components, and Prepare settles colour space and Decode array, reserves memory if that
// is still to do, and makes the record and its RecordRows. From there the decoder asks RecordRows
// for a place for each row and reports it done. The outcome is a record, a failure, or
// "unsupported" with a reason.
enum class Codec { None, Dct, Ccitt, Jbig2, Jpx };

// What the image dictionary says, read once.
struct ImageLayout {
    std::uint32_t width = 0, height = 0;
    // 8 for JPEG and JPEG 2000 and 1 for CCITT and JBIG2, whatever the dictionary says; only
    // samples without a codec take it from /BitsPerComponent.
    std::uint32_t bits = 8;  // bits per component of the decoded samples
    bool mask = false;       // an image mask: 1 bit, painted where the sample is 0 (Decode [0 1])
    ColourSpace space;
    // Component c has its low end at 2c and its high end at 2c + 1; low may be above high, which
    // inverts the component.
    std::vector<double> decode;  // 2 per component
    Codec codec = Codec::None;
};

// The filter names of the stream, the abbreviations spelled out.
std::vector<std::string> FilterNames(QPDFObjectHandle filter) {
    std::vector<std::string> names;
    auto add = [&](QPDFObjectHandle name) {
        // An entry that is not a name still takes its place in the list, so the positions keep
        // matching those of the decode parameters. "?" matches no codec.
        std::string n = name.isName() ? name.getName() : std::string("?");
        if (n == "/AHx")
            n = "/ASCIIHexDecode";
        else if (n == "/A85")
            n = "/ASCII85Decode";
        else if (n == "/Fl")
            n = "/FlateDecode";
        else if (n == "/RL")
            n = "/RunLengthDecode";
        else if (n == "/CCF")
            n = "/CCITTFaxDecode";
        else if (n == "/DCT")
            n = "/DCTDecode";
        names.push_back(n);
    };
    if (filter.isArray()) {
        for (QPDFObjectHandle item : filter.getArrayAsVector()) add(item);
    } else if (!filter.isNull()) {
        add(filter);
    }
    return names;
}

// None covers the general filters too, such as Flate, which qpdf undoes before any codec runs.
Codec CodecOf(const std::string& filter) {
    if (filter == "/DCTDecode") return Codec::Dct;
    if (filter == "/CCITTFaxDecode") return Codec::Ccitt;
    if (filter == "/JBIG2Decode") return Codec::Jbig2;
    if (filter == "/JPXDecode") return Codec::Jpx;
    return Codec::None;
}

// The decode parameters of filter index of the stream (a dictionary, or null).
QPDFObjectHandle ParmsOf(QPDFObjectHandle dict, std::size_t index, std::size_t count) {
    // An array is looked up by the filter's position, and a missing entry gives null. A single
    // dictionary belongs to the last filter: with Flate before DCT, index 0 gets null and index 1
    // the dictionary.
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (parms.isNull()) parms = dict.getKey("/DP");
    if (parms.isArray())
        parms = static_cast<int>(index) < parms.getArrayNItems() ? parms.getArrayItem(static_cast<int>(index))
                                                                 : QPDFObjectHandle::newNull();
    else if (index + 1 != count)
        parms = QPDFObjectHandle::newNull();
    return parms.isDictionary() ? parms : QPDFObjectHandle::newNull();
}

// The fallback serves for a null dictionary, a missing key and a value of another type alike; a
// real such as 8.0 is not an integer here.
long long IntOr(QPDFObjectHandle dict, const char* key, long long fallback) {
    QPDFObjectHandle value = dict.getKeyIfDict(key);
    return value.isInteger() ? value.getIntValue() : fallback;
}

bool BoolOr(QPDFObjectHandle dict, const char* key, bool fallback) {
    QPDFObjectHandle value = dict.getKeyIfDict(key);
    return value.isBool() ? value.getBoolValue() : fallback;
}

// Turns rows of decoded samples into record rows. Rows whose conversion is
// a copy (or a bit flip) are decoded straight into the record.
class RecordRows final : public codec::RowTarget {
public:
    RecordRows(const ImageLayout& layout, BitmapData& record) : layout_(layout), record_(record) {
        // Samples are packed and each row is filled up to a whole byte: 10 pixels of 3 components
        // at 4 bits are 120 bits or 15 bytes, 10 pixels of 1 bit take 2 bytes.
        rawRowBytes_ = (std::size_t{layout.width} * layout.space.components * layout.bits + 7) / 8;
        const int n = layout.space.components;
        // 16-bit samples are scaled to 8 bits before the lookup, so 256 entries serve them as
        // well.
        const std::uint32_t levels = layout.bits >= 8 ? 256 : 1u << layout.bits;
        const double top = levels - 1;
        // Stays true only while each table gives back the sample it was asked for; such rows need
        // no lookup.
        bool identity = true;
        tables_.assign(static_cast<std::size_t>(n), std::vector<std::uint8_t>(levels));
        for (int c = 0; c < n; ++c) {
            const double low = layout.decode[2 * c], high = layout.decode[2 * c + 1];
            for (std::uint32_t s = 0; s < levels; ++s) {
                // The sample's place between low and high. Under Decode [1 0] the 4-bit sample 3
                // gives 1 - 3/15 = 0.8, stored below as 204.
                double v = low + s * (high - low) / top;
                std::uint8_t byte;
                if (layout.space.family == ColourSpace::Family::Indexed) {
                    // Decode maps to an index: the default [0 2^bits-1] is the sample itself.
                    v = low + s * (high - low) / (layout.bits >= 8 ? 255.0 : top);
                    // Rounded to the nearest index and held within the palette, so a record never
                    // names a colour that is not there: with 10 colours, the 4-bit sample 12
                    // becomes 9.
                    byte = static_cast<std::uint8_t>(std::clamp<double>(
                        std::floor(v + 0.5), 0, static_cast<double>(layout.space.palette.size() - 1)));
                } else {
                    byte = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
                }
                tables_[static_cast<std::size_t>(c)][s] = byte;
                identity = identity && byte == s;
            }
        }
        // FormatOf picks this format only for Decode [0 1] or [1 0], so the packed bits can be
        // kept as they are or inverted whole.
        if (record.format == kFormatBlackWhite) {
            direct_ = true;
            flip_ = layout.decode[0] > layout.decode[1];
        } else {
            // CMYK is left out even when its tables change nothing, because four bytes of input
            // become three of output. An 8-bit Indexed image with a short palette fails the
            // identity test, so its indices go through the clamped table.
            direct_ = layout.bits == 8 && identity && layout.space.family != ColourSpace::Family::Cmyk;
        }
        if (!direct_) scratch_.resize(rawRowBytes_);
    }

    // Rows that need converting share one scratch row, so a decoder has to finish a row with
    // RowDone before it fills the next.
    std::uint8_t* Row(std::uint32_t y) override {
        return direct_ ? record_.pixels + std::size_t{record_.stride} * y : scratch_.data();
    }

    void RowDone(std::uint32_t y) override {
        std::uint8_t* out = record_.pixels + std::size_t{record_.stride} * y;
        if (direct_) {
            // Inverts in place, the padding bits at the row's end included; a second call for the
            // same row would undo the first.
            if (flip_)
                for (std::size_t i = 0; i < rawRowBytes_; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
            return;
        }
        const std::uint8_t* in = scratch_.data();
        const std::uint32_t n = static_cast<std::uint32_t>(layout_.space.components);
        auto value = [&](std::uint64_t x, std::uint32_t c) -> std::uint8_t {
            // Samples lie pixel by pixel: in an RGB row, component 2 of pixel 5 is sample 5 * 3 +
            // 2 = 17.
            const std::uint64_t index = x * n + c;
            std::uint32_t s;
            // 16-bit samples come high byte first. The result is at most 255 in each branch, which
            // keeps the table lookup in range.
            if (layout_.bits == 8)
                s = in[index];
            else if (layout_.bits == 16)
                s = Scale16To8(static_cast<std::uint16_t>(in[2 * index] << 8 | in[2 * index + 1]));
            else
                s = PackedSample(in, index, layout_.bits);
            return tables_[c][s];
        };
        const std::uint32_t width = layout_.width;
        switch (layout_.space.family) {
            case ColourSpace::Family::Gray:
            case ColourSpace::Family::Indexed:
                for (std::uint32_t x = 0; x < width; ++x) out[x] = value(x, 0);
                return;
            case ColourSpace::Family::Rgb:
                for (std::uint32_t x = 0; x < width; ++x)
                    for (std::uint32_t c = 0; c < 3; ++c) out[3 * std::size_t{x} + c] = value(x, c);
                return;
            case ColourSpace::Family::Cmyk:
                for (std::uint32_t x = 0; x < width; ++x) {
                    // Black is combined with each of the other three inks, so it is looked up once
                    // per pixel.
                    const std::uint8_t black = value(x, 3);
                    for (std::uint32_t c = 0; c < 3; ++c)
                        out[3 * std::size_t{x} + c] = CmykToRgbByte(value(x, c), black);
                }
                return;
        }
    }

    // The length of a decoded row, not of a record row; Decode steps through unencoded samples by
    // it.
    std::size_t RawRowBytes() const { return rawRowBytes_; }

private:
    // Both references point into the ImageReader: its layout must not change once the tables are
    // built, and no row may be asked for after the record has been handed on.
    const ImageLayout& layout_;
    BitmapData& record_;
    std::size_t rawRowBytes_ = 0;
    bool direct_ = false, flip_ = false;
    std::vector<std::vector<std::uint8_t>> tables_;
    std::vector<std::uint8_t> scratch_;
};

// Needs layout.decode filled in. A 1-bit gray image with Decode [0.2 0.8] is not black and white
// but gray, with the values 51 and 204.
std::int32_t FormatOf(const ImageLayout& layout) {
    if (layout.space.family == ColourSpace::Family::Indexed) return kFormatIndexed;
    if (layout.space.family != ColourSpace::Family::Gray) return kFormatRgb;
    const bool binaryDecode = (layout.decode[0] == 0 && layout.decode[1] == 1) ||
                              (layout.decode[0] == 1 && layout.decode[1] == 0);
    return layout.bits == 1 && binaryDecode ? kFormatBlackWhite : kFormatGray;
}

// Needs the colour space and bits settled first: a 4-bit Indexed image gets [0 15], an RGB image
// [0 1] three times.
void DefaultDecode(ImageLayout* layout) {
    const double top = layout->space.family == ColourSpace::Family::Indexed ? std::pow(2.0, layout->bits) - 1 : 1.0;
    layout->decode.clear();
    for (int c = 0; c < layout->space.components; ++c) {
        layout->decode.push_back(0);
        layout->decode.push_back(top);
    }
}

// Serves one image and one Run: the record, the reservation and the stored outcome are moved out
// to the caller. The private steps share their results through the fields, so their order matters.
class ImageReader {
public:
    ImageReader(QPDF& qpdf, const ScannedImage& scanned, double userUnit, const page::DecodeLimits& limits,
                bool turnedCopy)
        : qpdf_(qpdf),
          scanned_(scanned),
          image_(scanned.image),
          userUnit_(userUnit),
          limits_(limits),
          copies_(turnedCopy ? 2 : 1) {}

    ImageDecode Run() {
        QPDFObjectHandle stream = image_;
        QPDFObjectHandle dict = stream.getDict();
        // Reported as unsupported, not as a failure: the file is not at fault, this path just does
        // not combine an image with its mask.
        if (!dict.getKey("/SMask").isNull() || !dict.getKey("/Mask").isNull())
            return Unsupported("an image with a mask");
        const long long width = IntOr(dict, "/Width", 0), height = IntOr(dict, "/Height", 0);
        constexpr long long kLargestSide = std::numeric_limits<std::int32_t>::max();
        // A missing size reads as 0 and ends here. The upper bound keeps the casts below exact.
        if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide)
            return Failure("the image has no usable size");
        layout_.width = static_cast<std::uint32_t>(width);
        layout_.height = static_cast<std::uint32_t>(height);
        // Divides instead of multiplying, so nothing can overflow: with a limit of 100 pixels and
        // a height of 30 the quotient is 3, and a width of 4 is refused.
        if (layout_.width > limits_.maxPixels / layout_.height)
            return Failure("the page of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels is over the limit of " + std::to_string(limits_.maxPixels) +
                           " pixels (--max-pixels)");

        const std::vector<std::string> filters = FilterNames(dict.getKey("/Filter"));
        for (std::size_t i = 0; i < filters.size(); ++i) {
            const Codec codec = CodecOf(filters[i]);
            // A codec is accepted only as the last filter, so after the loop layout_.codec is that
            // of the last filter, or None.
            if (codec != Codec::None && i + 1 != filters.size())
                return Unsupported("an image codec before another filter");
            if (filters[i] == "/Crypt") return Unsupported("a Crypt filter");
            layout_.codec = codec;
        }
        codecParms_ = layout_.codec == Codec::None ? QPDFObjectHandle::newNull()
                                                   : ParmsOf(dict, filters.size() - 1, filters.size());

        layout_.mask = BoolOr(dict, "/ImageMask", false);
        QPDFObjectHandle spaceObject = dict.getKey("/ColorSpace");
        if (layout_.mask) {
            layout_.space = ColourSpace{};
        } else if (!spaceObject.isNull()) {
            page::Result<ColourSpace> space = ReadColourSpace(spaceObject, scanned_.resources);
            if (!space.ok()) return Failure(std::move(space).status());
            if (!space.value().unsupported.empty()) return Unsupported(space.value().unsupported);
            // Only JPEG 2000 data may go without a colour space, because its codestream can tell
            // the components.
            layout_.space = std::move(space).value();
        } else if (layout_.codec != Codec::Jpx) {
            return Failure("the image has no colour space");
        }
        // While this is set, layout_.space is provisional, and the sizes are worked out for the
        // largest case until Prepare knows the components.
        spaceFromCodestream_ = !layout_.mask && spaceObject.isNull();

        switch (layout_.codec) {
            case Codec::Ccitt:
            case Codec::Jbig2: layout_.bits = 1; break;
            case Codec::Dct:
            case Codec::Jpx: layout_.bits = 8; break;
            case Codec::None: {
                // A missing /BitsPerComponent reads as 0 and is refused below; a mask has 1 bit by
                // definition and is not asked.
                const long long bits = layout_.mask ? 1 : IntOr(dict, "/BitsPerComponent", 0);
                if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
                    return Failure("the image has " + std::to_string(bits) + " bits per component");
                if (bits == 16 && layout_.space.family == ColourSpace::Family::Indexed)
                    return Failure("an Indexed image of 16 bits per component");
                layout_.bits = static_cast<std::uint32_t>(bits);
                break;
            }
        }
        // These codecs give one bit a pixel, which cannot fill the rows of a space with more
        // components.
        if ((layout_.codec == Codec::Ccitt || layout_.codec == Codec::Jbig2) && layout_.space.components != 1)
            return Failure("1-bit image data under a colour space of " + std::to_string(layout_.space.components) +
                           " components");
        // Parameters the codecs do not read are known before any memory is
        // reserved, so that such a page is rendered with a reservation of its own.
        if (layout_.codec == Codec::Dct && layout_.space.components != 1 && layout_.space.components != 3 &&
            layout_.space.components != 4)
            return Unsupported("JPEG data of " + std::to_string(layout_.space.components) + " components");
        if (layout_.codec == Codec::Ccitt && !codec::CcittHasMode(CcittParametersOf(codecParms_)))
            return Unsupported("CCITT fax parameters libtiff has no mode for");
        dpi_ = PlacementDpi(scanned_.placement, layout_.width, userUnit_);

        // encoded_ has to be complete before Decode starts. On false the reason is waiting in
        // outcome_.
        if (!ReadEncoded(stream, filters)) return std::move(outcome_);
        return Decode();
    }

private:
    // Passes on any reservation made so far with the outcome, so that its memory stays accounted
    // for; Failure does not pass it on.
    ImageDecode Unsupported(const std::string& why) {
        ImageDecode outcome;
        outcome.unsupported = true;
        outcome.why = why;
        outcome.held = std::move(reservation_);
        return outcome;
    }
    ImageDecode Failure(page::Status failure) {
        ImageDecode outcome;
        outcome.page.status = std::move(failure);
        return outcome;
    }
    ImageDecode Failure(const std::string& error) { return Failure(PageError(error)); }

    // With null parameters each value takes its default, so an image without a parameter
    // dictionary needs no case of its own.
    static codec::CcittParameters CcittParametersOf(QPDFObjectHandle parms) {
        codec::CcittParameters p;
        p.k = IntOr(parms, "/K", 0);
        p.blackIs1 = BoolOr(parms, "/BlackIs1", false);
        p.encodedByteAlign = BoolOr(parms, "/EncodedByteAlign", false);
        p.endOfLine = BoolOr(parms, "/EndOfLine", false);
        p.columns = IntOr(parms, "/Columns", 1728);
        return p;
    }

    // The Decode array, or the default; JPX images ignore theirs (but masks).
    void ReadDecode() {
        // The default goes in first, so each early return below leaves a complete array. A given
        // array counts as a whole or not at all: one bad number or a wrong length (RGB needs 6)
        // drops it.
        DefaultDecode(&layout_);
        QPDFObjectHandle given = image_.getDict().getKey("/Decode");
        if (!given.isArray() || (layout_.codec == Codec::Jpx && !layout_.mask)) return;
        if (given.getArrayNItems() != 2 * layout_.space.components) return;
        std::vector<double> values;
        for (QPDFObjectHandle item : given.getArrayAsVector()) {
            if (!item.isNumber() || !std::isfinite(item.getNumericValue())) return;
            values.push_back(item.getNumericValue());
        }
        layout_.decode = values;
    }

    // Bytes of the record and of one row of decoded samples, for the image
    // as known so far; a JPX image without a colour space counts as RGB, the
    // largest it can become.
    page::Result<std::uint64_t> RecordAndRowBytes(std::uint64_t* rowBytes) const {
        // A codestream may turn out to have 4 components, so a decoded row is counted with 4,
        // while the record would then be RGB with 3.
        const int components = spaceFromCodestream_ ? 4 : std::max(layout_.space.components, 1);
        std::int32_t format = kFormatRgb;
        if (!spaceFromCodestream_) {
            // FormatOf reads the Decode array, which may not be set yet when memory is reserved,
            // so a copy gets the default.
            ImageLayout probe = layout_;
            DefaultDecode(&probe);
            format = FormatOf(probe);
        }
        *rowBytes = (std::uint64_t{layout_.width} * static_cast<std::uint64_t>(components) * layout_.bits + 7) / 8;
        return PageBytes(format, layout_.width, layout_.height, limits_);
    }

    // Reserves the record, a row and scratchBytes for this page, once.
    page::Status Reserve(std::uint64_t scratchBytes) {
        // The first success counts. When filters had to be undone, ReadEncoded has reserved for
        // the worst case and Prepare's later call does nothing; otherwise Prepare reserves with
        // the figure the codec gives.
        if (reserved_) return {};
        std::uint64_t rowBytes = 0;
        const page::Result<std::uint64_t> recordBytes = RecordAndRowBytes(&rowBytes);
        if (!recordBytes.ok()) return recordBytes.status();
        // With a turned copy expected, room for two records is reserved now rather than when the
        // copy is made.
        const std::uint64_t kept = page::MultiplyBytes(recordBytes.value(), copies_);
        page::Status reserved =
            ReservePageMemory(limits_, page::AddBytes(page::AddBytes(kept, rowBytes), scratchBytes), &reservation_);
        reserved_ = reserved.ok();
        return reserved;
    }

    // What the image codec may take at most before its data's header tells,
    // for images whose codec data is behind other filters.
    std::uint64_t MostLibraryBytes(std::uint64_t encodedBytes) const {
        const std::uint64_t pixels = page::MultiplyBytes(layout_.width, layout_.height);
        const std::uint64_t rowBytes1 = (std::uint64_t{layout_.width} + 7) / 8;
        switch (layout_.codec) {
            case Codec::Dct:  // rows, and every coefficient of a progressive image
                // 1 MiB and 2 bytes for each sample of an image 16 pixels larger each way: 1000 x
                // 1000 in RGB gives 1016 * 1016 * 6 + 1048576 = 7242112 bytes.
                return page::AddBytes(std::uint64_t{1} << 20,
                                      page::MultiplyBytes(page::MultiplyBytes(std::uint64_t{layout_.width} + 16,
                                                                              std::uint64_t{layout_.height} + 16),
                                                          2 * static_cast<std::uint64_t>(layout_.space.components)));
            case Codec::Ccitt:
                // The whole image at one bit a pixel, the encoded bytes once more, and 64 KiB:
                // 1728 x 2200 pixels take 216 * 2200 = 475200 bytes for the image.
                return page::AddBytes(page::AddBytes(page::MultiplyBytes(rowBytes1, layout_.height), encodedBytes),
                                      64u << 10);
            case Codec::Jbig2: return codec::Jbig2CeilingBytes(layout_.width, layout_.height);
            case Codec::Jpx:
                return page::AddBytes(4u << 20, page::MultiplyBytes(pixels, 16));  // up to 4 components of 32 bits
            case Codec::None: break;
        }
        return 0;
    }

    // The record, made once the decoder knows its components (and, unless
    // reserved already, its memory reserved with libraryBytes); where the
    // rows go, or the page's failure.
    page::Result<codec::RowTarget*> Prepare(int components, std::uint64_t libraryBytes) {
        // Runs inside the codec's call, after it has read its header and before it delivers rows.
        // A failure returned here keeps the record from being made.
        if (spaceFromCodestream_) {
            // A JPX image without a colour space: the codestream's components decide.
            ColourSpace space;
            space.components = components;
            space.family = components == 1   ? ColourSpace::Family::Gray
                           : components == 3 ? ColourSpace::Family::Rgb
                                             : ColourSpace::Family::Cmyk;
            layout_.space = space;
        }
        // Comes after the colour space is settled, as the array's length depends on the
        // components, and before FormatOf, which reads it.
        ReadDecode();
        page::Status reserved = Reserve(page::AddBytes(page::AddBytes(encoded_.size(), libraryBytes), globalsBytes_));
        if (!reserved.ok()) return reserved;
        const std::int32_t format = FormatOf(layout_);
        // Worked out again from the final layout: a JPEG 2000 image counted as RGB may have turned
        // out gray. Decode shrinks the reservation to this figure.
        const page::Result<std::uint64_t> recordBytes = PageBytes(format, layout_.width, layout_.height, limits_);
        if (!recordBytes.ok()) return recordBytes.status();
        page::Result<page::PageRecord> made = NewPageRecord(format, layout_.width, layout_.height, dpi_, limits_);
        if (!made.ok()) return std::move(made).status();
        record_ = std::move(made).value();
        recordBytes_ = recordBytes.value();
        if (record_->format == kFormatIndexed) {
            record_->palette.count = static_cast<std::uint32_t>(layout_.space.palette.size());
            for (std::size_t i = 0; i < layout_.space.palette.size(); ++i)
                *record_->palette.Entry(static_cast<std::uint32_t>(i)) = layout_.space.palette[i];
        }
        // Built last, since its tables are made from the final layout and its rows point into the
        // record. rows_ keeps ownership; the codec gets a plain pointer.
        rows_ = std::make_unique<RecordRows>(layout_, *record_);
        return static_cast<codec::RowTarget*>(rows_.get());
    }

    // Whether qpdf can undo the filters of stream (checked without decoding).
    static bool Filterable(QPDFObjectHandle stream) {
        bool attempted = false;
        // Without a pipeline qpdf only tells whether it could apply the filters. This level
        // includes run-length data but not lossy codecs such as DCT.
        stream.pipeStreamData(nullptr, &attempted, 0, qpdf_dl_specialized, true, false);
        return attempted;
    }

    // What the codec data of an image of this size may take at most: two
    // bytes a sample, as no sane encoder exceeds.
    std::uint64_t MostCodecBytes() const {
        // For 1000 x 1000 pixels in RGB this is 6000000 + 1048576 bytes; the added 1 MiB keeps
        // very small images from being refused for their headers.
        return page::AddBytes(
            page::MultiplyBytes(page::MultiplyBytes(layout_.width, layout_.height),
                                2 * static_cast<std::uint64_t>(std::max(layout_.space.components, 1))),
            1u << 20);
    }

    // The JBIG2 globals' size, counted as they inflate (within the codec
    // data's bound) so that their memory is reserved with the page's
    // before they are read. False with outcome_ set.
    bool CountGlobals() {
        globals_ = codecParms_.getKeyIfDict("/JBIG2Globals");
        if (layout_.codec != Codec::Jbig2 || !globals_.isStream()) return true;
        // Keeps no bytes and only counts them, so this pass needs no reservation for the globals.
        codec::KeptBytes counted(0, MostCodecBytes());
        const codec::PipeOutcome outcome = codec::PipeBounded(globals_, counted);
        if (outcome == codec::PipeOutcome::Over) {
            outcome_ = Failure("the JBIG2 globals inflate to more than " + page::MemoryText(counted.MostBytes()) +
                               " for " + std::to_string(layout_.width) + " x " + std::to_string(layout_.height) +
                               " pixels");
            return false;
        }
        if (outcome != codec::PipeOutcome::Whole) {
            outcome_ = Failure("the JBIG2 globals are damaged");
            return false;
        }
        // Used twice: as part of the page's reservation, and as the exact bound when Decode reads
        // the globals for good.
        globalsBytes_ = counted.Bytes();
        return true;
    }

    // The stream's bytes as the image codec takes them (or, without a codec,
    // the samples), into encoded_. Memory: the stored bytes are what the file
    // holds; bytes that filters inflate to are reserved first. False with
    // outcome_ set.
    bool ReadEncoded(QPDFObjectHandle stream, const std::vector<std::string>& filters) {
        // getWarnings also empties qpdf's list, so warnings from earlier work on the file are not
        // held against this image.
        qpdf_.getWarnings();
        // Rounded up per row before multiplying: 10 x 4 pixels of 1 bit take 2 * 4 = 8 bytes, not
        // 5.
        const std::uint64_t samplesBytes =
            (std::uint64_t{layout_.width} * std::max(layout_.space.components, 1) * layout_.bits + 7) / 8 *
            layout_.height;
        if (!CountGlobals()) return false;
        // With the codec as the only filter the stored bytes are its input as they stand. Nothing
        // is reserved here; Prepare does it once the codec has told its own need.
        if (layout_.codec != Codec::None && filters.size() == 1) {
            const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
            encoded_.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
            qpdf_.getWarnings();  // a repaired stream length: the codec checks the data itself
            return true;
        }
        QPDFObjectHandle source = stream;
        std::uint64_t limit = samplesBytes;
        if (layout_.codec != Codec::None) {
            // Undo the general filters in front of the codec: the same data
            // under the filters but the last.
            QPDFObjectHandle dict = stream.getDict();
            // For ASCII85 before DCT the new stream holds the same stored bytes under ASCII85
            // alone, so reading it gives the JPEG data.
            QPDFObjectHandle front = QPDFObjectHandle::newArray();
            QPDFObjectHandle frontParms = QPDFObjectHandle::newArray();
            for (std::size_t i = 0; i + 1 < filters.size(); ++i) {
                front.appendItem(QPDFObjectHandle::newName(filters[i]));
                // Null is added for a filter without parameters, which keeps both arrays in step.
                frontParms.appendItem(ParmsOf(dict, i, filters.size()));
            }
            const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
            source = QPDFObjectHandle::newStream(&qpdf_);
            source.replaceStreamData(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()),
                                     front, frontParms);
            limit = MostCodecBytes();
        }
        // Asked before reserving, so a page that has to go another way costs no memory here.
        // Without filters there is nothing to ask.
        if (!filters.empty() && !Filterable(source)) {
            outcome_ = Unsupported("a stream filter qpdf does not read");
            return false;
        }
        // Reserve works once per page, so with a codec this has to cover the codec data, the
        // library's worst case and the globals, before the codec's header can be read.
        const std::uint64_t scratch =
            layout_.codec == Codec::None
                ? samplesBytes
                : page::AddBytes(page::AddBytes(limit, MostLibraryBytes(limit)), globalsBytes_);
        if (limit > std::numeric_limits<std::size_t>::max() / 2) {
            outcome_ = Failure("the image is too large to be decoded");
            return false;
        }
        if (page::Status reserved = Reserve(scratch); !reserved.ok()) {
            outcome_ = Failure(std::move(reserved));
            return false;
        }
        // Emptied again, so the warnings fetched after the pipe belong to this stream.
        qpdf_.getWarnings();
        // Kept up to limit; inflated on to twice that, so that damage just
        // past the samples is still seen, and no further.
        codec::KeptBytes bytes(limit, page::AddBytes(page::MultiplyBytes(limit, 2), 1u << 20));
        const codec::PipeOutcome outcome = codec::PipeBounded(source, bytes);
        const std::vector<QPDFExc> warnings = qpdf_.getWarnings();
        if (outcome == codec::PipeOutcome::Unfilterable) {
            outcome_ = Unsupported("a stream filter qpdf does not read");
            return false;
        }
        // A warning alone is enough to fail: qpdf may go on after damage and deliver data that
        // looks complete.
        if (outcome == codec::PipeOutcome::Damaged || !warnings.empty()) {
            outcome_ =
                Failure("the image data is damaged: " +
                        (warnings.empty() ? std::string("it cannot be decoded") : codec::QpdfDetail(warnings.front())));
            return false;
        }
        // Too few bytes fail, too many do not: of 8 bytes expected, 7 are an error, while a ninth
        // is left out of what is kept.
        if (layout_.codec == Codec::None && bytes.bytes.size() < samplesBytes) {
            outcome_ = Failure("the image data is truncated: " + std::to_string(bytes.bytes.size()) + " of " +
                               std::to_string(samplesBytes) + " bytes");
            return false;
        }
        // Here surplus is an error, since the kept bytes stop at the limit and the codec would get
        // data cut short.
        if (layout_.codec != Codec::None && bytes.Bytes() > limit) {
            outcome_ = Failure("the image data is damaged: its filters give more than " + page::MemoryText(limit) +
                               " of codec data for " + std::to_string(layout_.width) + " x " +
                               std::to_string(layout_.height) + " pixels");
            return false;
        }
        encoded_ = std::move(bytes.bytes);
        return true;
    }

    ImageDecode Decode() {
        // Lets the codec, which knows nothing of records, call back into this reader at the moment
        // it has its component count and memory need.
        const codec::PrepareRows prepare = [&](int components, std::uint64_t libraryBytes) {
            return Prepare(components, libraryBytes);
        };
        // Starts as Decoded because the branch without a codec never sets it and still passes the
        // checks after the switch.
        page::Result<codec::CodecOutcome> result = codec::CodecOutcome::Decoded;
        switch (layout_.codec) {
            case Codec::None: {
                page::Result<codec::RowTarget*> prepared = prepare(layout_.space.components, 0);
                if (!prepared.ok()) return Failure(std::move(prepared).status());
                codec::RowTarget* rows = prepared.value();
                for (std::uint32_t y = 0; y < layout_.height; ++y) {
                    // ReadEncoded has made sure of height whole rows, so the last copy ends within
                    // encoded_.
                    std::memcpy(rows->Row(y), encoded_.data() + rows_->RawRowBytes() * y, rows_->RawRowBytes());
                    rows->RowDone(y);
                }
                break;
            }
            case Codec::Dct:
                // A missing /ColorTransform is passed as -1, which keeps it apart from a given 0
                // or 1.
                result = codec::DecodeDct(encoded_, layout_.width, layout_.height, layout_.space.components,
                                          static_cast<int>(IntOr(codecParms_, "/ColorTransform", -1)), prepare);
                break;
            case Codec::Ccitt:
                result = codec::DecodeCcitt(encoded_, CcittParametersOf(codecParms_), layout_.width, layout_.height,
                                            prepare);
                break;
            case Codec::Jbig2: {
                // Bounded by the size counted earlier, which is what was reserved; a stream that
                // no longer ends within it fails.
                codec::KeptBytes globals(globalsBytes_, globalsBytes_);
                if (globals_.isStream() && codec::PipeBounded(globals_, globals) != codec::PipeOutcome::Whole)
                    return Failure("the JBIG2 globals changed while they were read");
                result = codec::DecodeJbig2(encoded_, globals.bytes, layout_.width, layout_.height, prepare);
                break;
            }
            case Codec::Jpx:
                // 0 components tells the codec that the dictionary does not fix the number.
                result = codec::DecodeJpx(encoded_, layout_.width, layout_.height,
                                          spaceFromCodestream_ ? 0 : layout_.space.components, prepare);
                break;
        }
        if (!result.ok()) return Failure(std::move(result).status());
        if (result.value() == codec::CodecOutcome::Unsupported)
            return Unsupported(spaceFromCodestream_ ? "JPEG 2000 data this path does not read"
                                                    : "image codec parameters this path does not read");
        ImageDecode outcome;
        // Assigning a new string gives the buffer back, where clear() could keep it. This has to
        // come before the reservation shrinks, or memory would be in use that is no longer
        // counted.
        encoded_ = std::string();  // the scratch is gone, the record stays (and the room for its turned copy)
        // A record of 3000000 bytes with a turned copy to come leaves 6000000 reserved; the row,
        // codec and encoded bytes are given up.
        reservation_.ShrinkTo(page::MultiplyBytes(recordBytes_, copies_));
        outcome.page.record = std::move(record_);
        outcome.page.reservation = std::move(reservation_);
        return outcome;
    }

    QPDF& qpdf_;
    const ScannedImage& scanned_;
    QPDFObjectHandle image_;
    double userUnit_;
    // A reference, like scanned_ and qpdf_: the caller's objects have to outlive the reader.
    const page::DecodeLimits& limits_;
    std::uint64_t copies_;  // records' room kept with the page: the record, and its turned copy
    ImageLayout layout_;
    QPDFObjectHandle codecParms_;
    QPDFObjectHandle globals_;        // a JBIG2 image's globals stream, or null
    std::uint64_t globalsBytes_ = 0;  // what they inflate to
    bool spaceFromCodestream_ = false;
    std::uint32_t dpi_ = 0;
    std::string encoded_;
    page::MemoryReservation reservation_;
    // Set only when a reservation succeeded.
    bool reserved_ = false;
    page::PageRecord record_;
    std::uint64_t recordBytes_ = 0;
    std::unique_ptr<RecordRows> rows_;
    // Where CountGlobals and ReadEncoded leave their reason when they return false; Run moves it
    // out.
    ImageDecode outcome_;
};

}  // namespace

// The reader lives for this one call, so the references it holds need to last no longer, and what
// the caller keeps has been moved into the returned outcome.
ImageDecode DecodeScannedImage(QPDF& qpdf, const ScannedImage& scanned, double userUnit,
                               const page::DecodeLimits& limits, bool turnedCopy) {
    return ImageReader(qpdf, scanned, userUnit, limits, turnedCopy).Run();
}

}  // namespace blankpage::decode
