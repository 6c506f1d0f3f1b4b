// EncodeRecordImage: G4 through libtiff in memory, a JPEG file's own bytes
// after a header check through libjpeg, Flate through zlib.
#include "host/encode/record_image.h"

#include "host/codec/jpeg_adapter.h"
#include "host/codec/tiff_adapter.h"

#include <zlib.h>

#include <new>
#include <vector>

namespace blankpage::encode {

namespace {

// What EncodeRecordImage needs to know to decide whether a JPEG's bytes can stand for the record.
// The defaults also serve when there is no JPEG at all: readable stays false and the record is
// encoded instead.
struct JpegHeader {
    bool readable = false;
    std::uint32_t width = 0, height = 0;
    int components = 0;
    // Matters for four components alone: it decides whether the image gets an inverting Decode
    // array.
    bool adobe = false;
};

// The header of a JPEG file's bytes, read by libjpeg; not readable when
// libjpeg raises an error on it (its warnings are ignored).
JpegHeader HeaderOf(const std::string& bytes) {
    JpegHeader header;
    codec::JpegMessages messages;
    codec::JpegDecoder jpeg(messages, codec::JpegWarningRule::None);
    // Returning here leaves readable false, so a damaged JPEG is no failure of the page: the
    // record's own pixels are compressed instead.
    if (!jpeg.ReadFrom(bytes) || !jpeg.ReadHeader()) return header;
    const jpeg_decompress_struct& decoder = jpeg.Decompressor();
    header.width = decoder.image_width;
    header.height = decoder.image_height;
    header.components = decoder.num_components;
    header.adobe = decoder.saw_Adobe_marker != 0;
    header.readable = true;
    return header;
}

// The record's rows through zlib's deflate at its default level, or the
// failure.
page::Result<std::string> Flate(const BitmapData& record) {
    // Zeroed because deflateInit reads the allocator fields; null there selects zlib's own
    // allocator.
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return page::Status(page::Failure::OutOfMemory, "out of memory for the compression");
    std::string out;
    const std::size_t rowBytes = static_cast<std::size_t>(record.RowBytes());
    unsigned char chunk[1 << 16];
    bool ok = true;
    // One turn more than there are rows: with height 2, y = 0 and 1 feed the rows, and y = 2 feeds
    // nothing and finishes the stream.
    for (std::uint32_t y = 0; y <= record.height && ok; ++y) {
        const bool last = y == record.height;
        // Rows start stride bytes apart but rowBytes of each are fed, so padding between rows
        // stays out of the data.
        stream.next_in = last ? nullptr : record.pixels + std::size_t{record.stride} * y;
        stream.avail_in = last ? 0 : static_cast<uInt>(rowBytes);
        int status = Z_OK;
        do {
            stream.next_out = chunk;
            stream.avail_out = sizeof chunk;
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR is not a failure: it comes when the previous call filled the chunk
            // exactly and nothing was left to hand out.
            if (status == Z_STREAM_ERROR) ok = false;
            out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - stream.avail_out);
        } while (ok && (stream.avail_out == 0 || (last && status != Z_STREAM_END)));
    }
    deflateEnd(&stream);
    if (!ok) return OutputError("cannot compress the page");
    return out;
}

// The first count palette entries as a PDF hexadecimal string, six digits each in the order red,
// green, blue: one entry of 255, 0, 16 gives <FF0010>.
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

}  // namespace

// Has libtiff write a one-strip TIFF into memory, then opens that again and takes the strip's raw
// bytes, which are the bare G4 data without the TIFF around it. The format and pixels are not
// checked here; EncodeRecordImage does so before its call.
page::Result<std::string> EncodeG4(const BitmapData& record) {
    const page::Status outOfMemory(page::Failure::OutOfMemory, "out of memory for the page's encoding");
    codec::TiffMessages messages;
    codec::MemoryTiff memory;
    codec::TiffHandle writer = codec::OpenTiff(memory, "w", messages);
    if (writer.OutOfMemory()) return outOfMemory;
    std::string strip;
    bool ok = static_cast<bool>(writer);
    if (ok) {
        TIFF* tif = writer.get();
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, record.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, record.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // The whole page in one strip: the reading below takes strip 0 and no other.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, record.height);
        // The record's set bits are white; the fax coder codes 1 as black.
        const std::size_t rowBytes = static_cast<std::size_t>(record.RowBytes());
        // The inverted row goes into a buffer of its own, as the record is const and must keep its
        // pixels.
        std::vector<std::uint8_t> row(rowBytes);
        for (std::uint32_t y = 0; y < record.height && ok; ++y) {
            const std::uint8_t* in = record.pixels + std::size_t{record.stride} * y;
            for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(~in[i]);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(tif) == 1;
        // Closed before the same memory is opened for reading, so that libtiff has written out
        // everything it holds.
        writer.Close();
    }
    // After a failed write the handle is empty, the reading is skipped and strip stays empty. The
    // "m" tells libtiff not to map the file.
    codec::TiffHandle reader = ok ? codec::OpenTiff(memory, "rm", messages) : codec::TiffHandle();
    if (reader.OutOfMemory()) return outOfMemory;
    if (reader) {
        TIFF* tif = reader.get();
        const tmsize_t size = TIFFRawStripSize(tif, 0);
        if (size > 0) {
            strip.resize(static_cast<std::size_t>(size));
            // An empty strip is the sign of failure, so a short read must not leave partial data
            // in it.
            if (TIFFReadRawStrip(tif, 0, strip.data(), size) != size) strip.clear();
        }
    }
    if (strip.empty()) return OutputError(messages.Reason("cannot encode the page with CCITT G4"));
    return strip;
}

// Chooses between the JPEG's own bytes and an encoding by the record's format. The result is built
// aside and moved into image at the end, so a failure leaves image empty.
page::Status EncodeRecordImage(const BitmapData& record, const std::string& originalJpeg, RecordImage* image) {
    *image = RecordImage{};
    if (!record.HasReadablePixels() || record.width == 0 || record.height == 0)
        return OutputError("the page has no pixels to write");
    const std::string size = "/Width " + std::to_string(record.width) + " /Height " + std::to_string(record.height);
    const JpegHeader jpeg = originalJpeg.empty() ? JpegHeader{} : HeaderOf(originalJpeg);
    // A gray JPEG does not fit an RGB record, and a JPEG of 1700 x 2200 does not fit a record
    // turned to 2200 x 1700. Black-and-white and indexed records match neither case, so their JPEG
    // is not used.
    const bool jpegFits = jpeg.readable && jpeg.width == record.width && jpeg.height == record.height &&
                          ((jpeg.components == 1 && record.format == kFormatGray) ||
                           ((jpeg.components == 3 || jpeg.components == 4) && record.format == kFormatRgb));
    RecordImage made;
    made.width = record.width;
    made.height = record.height;
    made.resolution = record.resolution;
    if (jpegFits) {
        // The same DCT data: nothing decoded, nothing lost.
        made.data = originalJpeg;
        made.filter = "/DCTDecode";
        // Taken from the JPEG's components, not the record's format: a four-component JPEG goes
        // with an RGB record, yet its data is still CMYK.
        const char* space = jpeg.components == 1 ? "/DeviceGray" : jpeg.components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
        made.entries = size + " /BitsPerComponent 8 /ColorSpace " + space;
        if (jpeg.components == 4 && jpeg.adobe) made.entries += " /Decode [1 0 1 0 1 0 1 0]";  // Adobe's inverted CMYK
    } else {
        page::Result<std::string> data = std::string();
        switch (record.format) {
            case kFormatBlackWhite:
                data = EncodeG4(record);
                if (!data.ok()) return std::move(data).status();
                made.data = std::move(data).value();
                made.filter = "/CCITTFaxDecode";
                // A white pixel is 1 in the record, 0 after EncodeG4 inverts it, and 1 again once
                // the fax filter has decoded it, which DeviceGray shows as white. Changing one of
                // these steps alone would turn the page negative.
                made.entries = size + " /BitsPerComponent 1 /ColorSpace /DeviceGray";
                // Columns must be the record's width, since the fax data does not carry it and the
                // filter's default would break up the rows.
                made.decodeParms = "<< /K -1 /Columns " + std::to_string(record.width) + " /Rows " +
                                   std::to_string(record.height) + " >>";
                break;
            case kFormatGray:
            case kFormatRgb:
                data = Flate(record);
                if (!data.ok()) return std::move(data).status();
                made.data = std::move(data).value();
                // Flate puts no predictor on the rows, so decodeParms stays empty.
                made.filter = "/FlateDecode";
                made.entries = size + " /BitsPerComponent 8 /ColorSpace " +
                               (record.format == kFormatGray ? "/DeviceGray" : "/DeviceRGB");
                break;
            case kFormatIndexed: {
                // A count of 0 stands for the full table, which also keeps count - 1 below from
                // wrapping.
                const std::uint32_t count = record.palette.count == 0 ? kPaletteEntries : record.palette.count;
                data = Flate(record);
                if (!data.ok()) return std::move(data).status();
                made.data = std::move(data).value();
                made.filter = "/FlateDecode";
                // Indexed takes the highest index, not the number of colours: 16 entries give 15,
                // followed by 96 hexadecimal digits.
                made.entries = size + " /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB " +
                               std::to_string(count - 1) + " " + Hex(record.palette, count) + "]";
                break;
            }
            default: return OutputError("pages of format " + std::to_string(record.format) + " cannot be written");
        }
    }
    *image = std::move(made);
    return {};
}

}  // namespace blankpage::encode
