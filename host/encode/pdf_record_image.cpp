// Record pages: the plan (the JPEG's own bytes after a header check through
// libjpeg, or the codec the pixels need), the encoding (G4 through libtiff in
// memory, Flate through qpdf), and the image stream with the content stream
// that paints it over the page.
#include "host/encode/pdf_record_image.h"

#include "host/decode/tiff_memory.h"
#include "host/decode/tiff_messages.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include <jpeglib.h>
#include <setjmp.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct JpegHeader {
    bool readable = false;
    std::uint32_t width = 0, height = 0;
    int components = 0;
    bool adobe = false;
};

struct HeaderRead {
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    jmp_buf onError{};
};

[[noreturn]] void OnHeaderError(j_common_ptr info) { longjmp(static_cast<HeaderRead*>(info->client_data)->onError, 1); }
void NoHeaderMessage(j_common_ptr, int) {}

// Plain data only in this frame: libjpeg may longjmp back into it.
void ReadHeader(HeaderRead* read, const std::string* bytes, JpegHeader* header) {
    if (setjmp(read->onError) != 0) return;
    jpeg_mem_src(&read->decoder, reinterpret_cast<const unsigned char*>(bytes->data()),
                 static_cast<unsigned long>(bytes->size()));
    jpeg_read_header(&read->decoder, TRUE);
    header->width = read->decoder.image_width;
    header->height = read->decoder.image_height;
    header->components = read->decoder.num_components;
    header->adobe = read->decoder.saw_Adobe_marker != 0;
    header->readable = true;
}

JpegHeader HeaderOf(const std::string& bytes) {
    JpegHeader header;
    HeaderRead read;
    read.decoder.err = jpeg_std_error(&read.errors);
    read.errors.error_exit = OnHeaderError;
    read.errors.emit_message = NoHeaderMessage;
    read.decoder.client_data = &read;
    jpeg_create_decompress(&read.decoder);
    ReadHeader(&read, &bytes, &header);
    jpeg_destroy_decompress(&read.decoder);
    return header;
}

bool Stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

// Empty when stop became true first.
std::string Flate(const BitmapData& record, const std::atomic<bool>* stop) {
    Pl_Buffer buffer("record image");
    Pl_Flate flate("flate", &buffer, Pl_Flate::a_deflate);
    const std::size_t rowBytes = static_cast<std::size_t>(record.RowBytes());
    for (std::uint32_t y = 0; y < record.height; ++y) {
        if (Stopped(stop)) return std::string();
        flate.write(record.pixels + std::size_t{record.stride} * y, rowBytes);
    }
    flate.finish();
    std::unique_ptr<Buffer> out(buffer.getBuffer());
    return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
}

std::string Hex(const Palette& palette, std::uint32_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "<";
    for (std::uint32_t i = 0; i < count; ++i) {
        const RgbTriple& e = *palette.Entry(i);
        for (std::uint8_t v : {e.red, e.green, e.blue}) {
            text.push_back(kDigits[v >> 4]);
            text.push_back(kDigits[v & 15]);
        }
    }
    return text + ">";
}

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

}  // namespace

std::string EncodeG4(const BitmapData& record, std::string* error, const std::atomic<bool>* stop) {
    TiffMessages messages;
    TIFFOpenOptions* options = TiffMessages::NewOptions(&messages);
    if (options == nullptr) throw std::bad_alloc();
    MemoryTiff memory;
    TIFF* tif = OpenMemoryTiff(&memory, "w", options);
    std::string strip;
    bool ok = tif != nullptr;
    if (ok) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, record.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, record.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, record.height);
        // The record's set bits are white; the fax coder codes 1 as black.
        const std::size_t rowBytes = static_cast<std::size_t>(record.RowBytes());
        std::vector<std::uint8_t> row(rowBytes);
        for (std::uint32_t y = 0; y < record.height && ok; ++y) {
            if (Stopped(stop)) {
                TIFFClose(tif);
                TIFFOpenOptionsFree(options);
                *error = "cancelled";
                return std::string();
            }
            const std::uint8_t* in = record.pixels + std::size_t{record.stride} * y;
            for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(~in[i]);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(tif) == 1;
        TIFFClose(tif);
    }
    if (ok && (tif = OpenMemoryTiff(&memory, "rm", options)) != nullptr) {
        const tmsize_t size = TIFFRawStripSize(tif, 0);
        if (size > 0) {
            strip.resize(static_cast<std::size_t>(size));
            if (TIFFReadRawStrip(tif, 0, strip.data(), size) != size) strip.clear();
        }
        TIFFClose(tif);
    }
    TIFFOpenOptionsFree(options);
    if (strip.empty()) *error = messages.Reason("cannot encode the page with CCITT G4");
    return strip;
}

bool PlanRecordImage(const BitmapData& record, const std::string& originalJpeg, RecordImage* image,
                     bool* needsPixels, std::string* error) {
    if (!record.HasReadablePixels() || record.width == 0 || record.height == 0) {
        *error = "the page has no pixels to write";
        return false;
    }
    *image = RecordImage{};
    image->width = record.width;
    image->height = record.height;
    image->dpi = record.resolution != 0 ? record.resolution : 300.0;
    image->format = record.format;
    const std::string size = "/Width " + std::to_string(record.width) + " /Height " + std::to_string(record.height);
    const JpegHeader jpeg = originalJpeg.empty() ? JpegHeader{} : HeaderOf(originalJpeg);
    const bool jpegFits = jpeg.readable && jpeg.width == record.width && jpeg.height == record.height &&
                          ((jpeg.components == 1 && record.format == kFormatGray) ||
                           ((jpeg.components == 3 || jpeg.components == 4) && record.format == kFormatRgb));
    *needsPixels = !jpegFits;
    if (jpegFits) {
        // The same DCT data: nothing decoded, nothing lost.
        image->data = originalJpeg;
        image->filter = "/DCTDecode";
        const char* space = jpeg.components == 1 ? "/DeviceGray" : jpeg.components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
        image->dict = size + " /BitsPerComponent 8 /ColorSpace " + space;
        if (jpeg.components == 4 && jpeg.adobe) image->dict += " /Decode [1 0 1 0 1 0 1 0]";  // Adobe's inverted CMYK
        return true;
    }
    switch (record.format) {
        case kFormatBlackWhite:
            image->filter = "/CCITTFaxDecode";
            image->dict = size + " /BitsPerComponent 1 /ColorSpace /DeviceGray /DecodeParms << /K -1 /Columns " +
                          std::to_string(record.width) + " /Rows " + std::to_string(record.height) + " >>";
            return true;
        case kFormatGray:
        case kFormatRgb:
            image->filter = "/FlateDecode";
            image->dict = size + " /BitsPerComponent 8 /ColorSpace " +
                          (record.format == kFormatGray ? "/DeviceGray" : "/DeviceRGB");
            return true;
        case kFormatIndexed: {
            const std::uint32_t count = record.palette.count == 0 ? kPaletteEntries : record.palette.count;
            image->filter = "/FlateDecode";
            image->dict = size + " /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB " + std::to_string(count - 1) +
                          " " + Hex(record.palette, count) + "]";
            return true;
        }
        default:
            *error = "pages of format " + std::to_string(record.format) + " cannot be written";
            return false;
    }
}

bool EncodeRecordImage(const BitmapData& record, RecordImage* image, const std::atomic<bool>* stop,
                       std::string* error) {
    if (image->filter == "/CCITTFaxDecode") {
        image->data = EncodeG4(record, error, stop);
    } else {
        image->data = Flate(record, stop);
        if (image->data.empty()) *error = "cancelled";
    }
    return !image->data.empty();
}

QPDFObjectHandle MakeImagePage(QPDF& out, const RecordImage& image) {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&out);
    QPDFObjectHandle parsed = QPDFObjectHandle::parse(&out, "<< /Type /XObject /Subtype /Image " + image.dict + " >>");
    QPDFObjectHandle parms = parsed.getKey("/DecodeParms");
    parsed.removeKey("/DecodeParms");
    stream.replaceStreamData(image.data, QPDFObjectHandle::newName(image.filter), parms);
    for (const std::string& key : parsed.getKeys()) stream.getDict().replaceKey(key, parsed.getKey(key));

    const std::string width = Number(image.width * 72.0 / image.dpi), height = Number(image.height * 72.0 / image.dpi);
    QPDFObjectHandle page = QPDFObjectHandle::parse(&out, "<< /Type /Page /MediaBox [0 0 " + width + " " + height +
                                                              "] /Resources << /XObject << >> >> >>");
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", out.makeIndirectObject(stream));
    page.replaceKey("/Contents", out.makeIndirectObject(QPDFObjectHandle::newStream(
                                     &out, "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n")));
    return out.makeIndirectObject(page);
}
