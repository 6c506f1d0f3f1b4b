// WriteSamplePdf over qpdf, and the fixture encoders over libtiff, libjpeg,
// OpenJPEG and qpdf's Flate pipeline.
#include "host/tools/pdf_sample_writer.h"

#include "host/decode/tiff_memory.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <jpeglib.h>
#include <openjpeg.h>

namespace {

// Builds PDF files from plain descriptions and encodes sample rasters into the streams such files
// carry. WriteSamplePdf lays down the pages first, passing their images through ImageStream, then
// hangs links, named destinations and the outline on the page handles it kept, because those refer
// to pages by index. The encoders return finished bytes as strings for a caller to put in an image
// description, and qpdf stores them without recoding. PackedSamples supplies the rows that
// EncodeFax feeds to libtiff, and Jbig2GenericPage wraps EncodeFax's G4 data in JBIG2 segments.
int NoTiffMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The entries are put together as PDF text, parsed, and copied key by key into the dictionary of a
// new stream. Width 100, height 50 and 1 bit give "/Width 100 /Height 50 /BitsPerComponent 1". The
// text fields go in unescaped, so they have to be valid PDF syntax.
QPDFObjectHandle ImageStream(QPDF& pdf, const PdfSampleImage& image) {
    std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                       std::to_string(image.height);
    if (image.bits > 0) dict += " /BitsPerComponent " + std::to_string(image.bits);
    if (!image.colourSpace.empty()) dict += " /ColorSpace " + image.colourSpace;
    if (image.imageMask) dict += " /ImageMask true";
    if (!image.decode.empty()) dict += " /Decode " + image.decode;
    if (!image.extra.empty()) dict += " " + image.extra;
    dict += " >>";
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
    QPDFObjectHandle parsed = QPDFObjectHandle::parse(&pdf, dict);
    std::string parms = image.decodeParms;
    // Globals are a stream of their own, and a PDF stream has to be an indirect object, so they
    // cannot be spelled out in the parsed text. This branch builds the parameter dictionary
    // itself: a decodeParms given along with globals is ignored, and filter must be set because it
    // is parsed without a check for empty.
    if (!image.globals.empty()) {
        QPDFObjectHandle globals = QPDFObjectHandle::newStream(&pdf, image.globals);
        parms = "<< >>";
        QPDFObjectHandle p = QPDFObjectHandle::parse(&pdf, parms);
        p.replaceKey("/JBIG2Globals", globals);
        stream.replaceStreamData(image.data, QPDFObjectHandle::parse(&pdf, image.filter), p);
    } else {
        // A null filter or parameter object stands for an absent key, so an image without a filter
        // is stored as raw samples.
        stream.replaceStreamData(image.data,
                                 image.filter.empty() ? QPDFObjectHandle::newNull()
                                                      : QPDFObjectHandle::parse(&pdf, image.filter),
                                 parms.empty() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::parse(&pdf, parms));
    }
    QPDFObjectHandle streamDict = stream.getDict();
    // Copied after the data is set, so a key in extra that repeats one set there, such as /Filter,
    // wins.
    for (const std::string& key : parsed.getKeys()) streamDict.replaceKey(key, parsed.getKey(key));
    // Comes after the copy so that the profile replaces a colourSpace given as text. /N has to
    // match the channels of the samples, for instance 3 for RGB.
    if (image.iccComponents > 0) {
        QPDFObjectHandle profile = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, image.iccProfile));
        profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(image.iccComponents));
        QPDFObjectHandle space = QPDFObjectHandle::newArray();
        space.appendItem(QPDFObjectHandle::newName("/ICCBased"));
        space.appendItem(profile);
        streamDict.replaceKey("/ColorSpace", space);
    }
    return stream;
}

// The page must be an indirect handle: the array then holds a reference, where a direct dictionary
// would be written out a second time inside the destination.
QPDFObjectHandle FitDest(QPDFObjectHandle page) {
    QPDFObjectHandle dest = QPDFObjectHandle::newArray();
    dest.appendItem(page);
    dest.appendItem(QPDFObjectHandle::newName("/Fit"));
    return dest;
}

}  // namespace

// One try block covers the whole build. Errors from qpdf and page or parent indices out of range,
// which vector::at turns into exceptions, both end as false with the message in error. On success
// error keeps whatever it held.
bool WriteSamplePdf(const std::string& path, const PdfSampleDocument& document, std::string* error) {
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFPageDocumentHelper pages(pdf);
        std::vector<QPDFObjectHandle> made;
        for (const PdfSamplePage& samplePage : document.pages) {
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            // The number is the position in images, so the third image is /Im2 and content has to
            // paint it by that name.
            for (std::size_t i = 0; i < samplePage.images.size(); ++i)
                xobjects.replaceKey("/Im" + std::to_string(i),
                                    pdf.makeIndirectObject(ImageStream(pdf, samplePage.images[i])));
            QPDFObjectHandle resources = QPDFObjectHandle::parse(
                &pdf, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
            resources.replaceKey("/XObject", xobjects);
            // std::to_string writes fixed notation with six decimals, 595.276 as 595.276000. That
            // suits PDF, whose numbers have no exponent form.
            QPDFObjectHandle page = QPDFObjectHandle::parse(&pdf, "<< /Type /Page /MediaBox [0 0 " +
                                                                      std::to_string(samplePage.widthPoints) + " " +
                                                                      std::to_string(samplePage.heightPoints) + "] >>");
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents", pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, samplePage.content)));
            if (samplePage.rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(samplePage.rotate));
            // Made indirect before it is kept, so the handle in made and the page in the document
            // are one object, and /Annots added later reaches the written page.
            page = pdf.makeIndirectObject(page);
            pages.addPage(QPDFPageObjectHelper(page), false);
            made.push_back(page);
        }
        // A second pass, because a link may lead to a later page, whose handle exists only once
        // the loop above has finished.
        for (std::size_t i = 0; i < document.pages.size(); ++i) {
            if (document.pages[i].linksTo.empty()) continue;
            QPDFObjectHandle annots = QPDFObjectHandle::newArray();
            for (std::uint32_t target : document.pages[i].linksTo) {
                QPDFObjectHandle link = QPDFObjectHandle::parse(
                    &pdf, "<< /Type /Annot /Subtype /Link /Rect [10 10 60 30] /Border [0 0 0] >>");
                link.replaceKey("/Dest", FitDest(made.at(target)));
                annots.appendItem(pdf.makeIndirectObject(link));
            }
            made[i].replaceKey("/Annots", annots);
        }
        QPDFObjectHandle root = pdf.getRoot();
        if (!document.namedDests.empty()) {
            QPDFObjectHandle names = QPDFObjectHandle::newArray();
            // Names and destinations alternate in one flat array, as a name tree leaf requires.
            // Readers expect the names in sorted order, and since nothing here sorts, the caller's
            // order has to be the sorted one.
            for (const auto& [name, page] : document.namedDests) {
                names.appendItem(QPDFObjectHandle::newString(name));
                names.appendItem(FitDest(made.at(static_cast<std::size_t>(page))));
            }
            QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
            tree.replaceKey("/Names", names);
            QPDFObjectHandle nameDict = QPDFObjectHandle::newDictionary();
            nameDict.replaceKey("/Dests", pdf.makeIndirectObject(tree));
            root.replaceKey("/Names", nameDict);
        }
        if (!document.outline.empty()) {
            QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse(&pdf, "<< /Type /Outlines >>"));
            std::vector<QPDFObjectHandle> items;
            for (const PdfOutlineItem& outlineItem : document.outline) {
                QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
                item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(outlineItem.title));
                if (!outlineItem.namedDest.empty())
                    item.replaceKey("/Dest", QPDFObjectHandle::newString(outlineItem.namedDest));
                else if (outlineItem.page >= 0)
                    item.replaceKey("/Dest", FitDest(made.at(static_cast<std::size_t>(outlineItem.page))));
                // items holds just the entries before this one, so a parent has to come earlier in
                // the list. An index equal to the item's own or higher makes at throw, which also
                // keeps cycles out of the tree.
                QPDFObjectHandle parent =
                    outlineItem.parent < 0 ? outlines : items.at(static_cast<std::size_t>(outlineItem.parent));
                item.replaceKey("/Parent", parent);
                // The parent's /Last serves as the tail of the sibling chain while it grows. With
                // A on top and B and C below it, B finds no /Last and becomes A's /First and
                // /Last; C then finds B, is joined to it by /Next and /Prev, and takes over as
                // /Last.
                QPDFObjectHandle last = parent.getKey("/Last");
                if (last.isDictionary()) {
                    last.replaceKey("/Next", item);
                    item.replaceKey("/Prev", last);
                } else {
                    parent.replaceKey("/First", item);
                }
                parent.replaceKey("/Last", item);
                items.push_back(item);
            }
            // Runs once the sibling chains are complete. Following /First and then /Next counts
            // the direct children; a positive /Count shows the item opened, and an item without
            // children gets no /Count.
            for (QPDFObjectHandle item : items) {
                int count = 0;
                for (QPDFObjectHandle kid = item.getKey("/First"); kid.isDictionary(); kid = kid.getKey("/Next"))
                    ++count;
                if (count > 0) item.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
            }
            root.replaceKey("/Outlines", outlines);
        }
        // The information dictionary hangs on the title: without one, /Producer is not set here
        // either.
        if (!document.title.empty()) {
            QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(document.title));
            info.replaceKey("/Producer", QPDFObjectHandle::newString("blankpage sample writer"));
            pdf.getTrailer().replaceKey("/Info", info);
        }
        QPDFWriter writer(pdf, path.c_str());
        // With compression and decoding both off, qpdf leaves the stream filters as the caller
        // chose them. Otherwise it could deflate raw content or unpack a Flate image, and the
        // sample would no longer show the encoding it was made for.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        // A fixed /ID instead of a generated one, so that it does not make two runs over the same
        // document differ.
        writer.setStaticID(true);
        // One password is enough to encrypt; with an empty user password the file opens without
        // asking. The flags allow everything but general modification, with full printing, and the
        // metadata is encrypted too.
        if (!document.userPassword.empty() || !document.ownerPassword.empty())
            writer.setR6EncryptionParameters(document.userPassword.c_str(), document.ownerPassword.c_str(), true, true,
                                             true, true, true, false, qpdf_r3p_full, true);
        writer.write();
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

// libtiff does the coding: the image is written as a one-strip TIFF in memory, the file is opened
// again, and the strip's raw bytes are taken out without the TIFF structure around them. Just the
// sign of k matters, so 1 and 4 give the same data.
std::string EncodeFax(const SampleImage& image, int k, bool byteAlign) {
    MemoryTiff memory;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // NoTiffMessage returns 1, which tells libtiff the message is dealt with and keeps it from the
    // global handlers. The options serve both opens, so they are freed on each way out and not
    // before.
    TIFFOpenOptionsSetErrorHandlerExtR(options, NoTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, NoTiffMessage, nullptr);
    TIFF* tif = OpenMemoryTiff(&memory, "w", options);
    if (tif == nullptr) {
        TIFFOpenOptionsFree(options);
        return {};
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // One strip for the whole image, since the code below reads back strip 0 alone.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
    if (k < 0) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else if (k == 0 && byteAlign) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
    } else {
        // k == 0 with byteAlign was taken by the branch above, so fill bits are set here just
        // together with 2-D coding.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS,
                     (k > 0 ? GROUP3OPT_2DENCODING : 0) | (byteAlign ? GROUP3OPT_FILLBITS : 0));
    }
    bool ok = true;
    for (std::uint32_t y = 0; y < image.height && ok; ++y) {
        // Each row goes through PackedSamples as an image one row high, which gives the MSB-first
        // bits, 1 for black, that the min-is-white tag announces.
        SampleImage row(image.width, 1, 1, 1);
        std::memcpy(row.samples.data(), &image.samples[std::size_t{y} * image.width],
                    image.width * sizeof(std::uint16_t));
        std::string packed = PackedSamples(row);
        ok = TIFFWriteScanline(tif, packed.data(), y, 0) == 1;
    }
    // Writing the directory also flushes the pending strip, and the close completes the file in
    // memory before it is opened for reading.
    ok = ok && TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    if (!ok) {
        TIFFOpenOptionsFree(options);
        return {};
    }
    // Back through libtiff for the strip's bytes as stored.
    tif = OpenMemoryTiff(&memory, "rm", options);
    std::string strip;
    if (tif != nullptr) {
        const tmsize_t size = TIFFRawStripSize(tif, 0);
        if (size > 0) {
            strip.resize(static_cast<std::size_t>(size));
            // A short read or an error leaves the result empty, so a caller does not get a
            // truncated strip.
            if (TIFFReadRawStrip(tif, 0, strip.data(), size) != size) strip.clear();
        }
        TIFFClose(tif);
    }
    TIFFOpenOptionsFree(options);
    return strip;
}

std::string EncodeJpegBytes(const SampleImage& image, int quality, bool adobeInverted) {
    jpeg_compress_struct encoder{};
    jpeg_error_mgr errors{};
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer and replaces it as it grows. buffer and size are final
    // after jpeg_finish_compress, and jpeg_destroy_compress does not release the buffer, hence the
    // separate free below.
    jpeg_mem_dest(&encoder, &buffer, &size);
    encoder.image_width = image.width;
    encoder.image_height = image.height;
    encoder.input_components = static_cast<int>(image.channels);
    encoder.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : image.channels == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&encoder);
    if (image.channels == 4) {
        jpeg_set_colorspace(&encoder, JCS_CMYK);
        // Has to follow jpeg_set_colorspace, which turns the Adobe marker on for CMYK. Plain CMYK
        // is written without the marker, so that it goes with inverted samples alone.
        encoder.write_Adobe_marker = adobeInverted ? TRUE : FALSE;
    }
    // TRUE holds the quantisation values to the 8-bit range of baseline JPEG, also at low quality.
    jpeg_set_quality(&encoder, quality, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    std::vector<JSAMPLE> row(std::size_t{image.width} * image.channels);
    while (encoder.next_scanline < encoder.image_height) {
        // next_scanline is advanced by jpeg_write_scanlines, so it both ends the loop and picks
        // the row.
        const std::size_t first = std::size_t{encoder.next_scanline} * row.size();
        for (std::size_t i = 0; i < row.size(); ++i) {
            const auto v = static_cast<JSAMPLE>(image.samples[first + i]);
            // Inversion applies to four channels alone: an ink value of 30 is stored as 225, while
            // gray and RGB pass unchanged even with adobeInverted set.
            row[i] = adobeInverted && image.channels == 4 ? static_cast<JSAMPLE>(255 - v) : v;
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&encoder, &pointer, 1);
    }
    jpeg_finish_compress(&encoder);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&encoder);
    std::free(buffer);
    return bytes;
}

namespace {

// A growing byte buffer behind OpenJPEG's stream callbacks. It has a position of its own because
// the encoder goes back to fill in lengths it did not know at first, so appending would not do.
struct JpxSink {
    std::string bytes;
    std::uint64_t position = 0;
    static OPJ_SIZE_T Write(void* data, OPJ_SIZE_T size, void* self) {
        auto* s = static_cast<JpxSink*>(self);
        // Grows the buffer just as far as the write reaches. After Seek(40) in 100 bytes, a write
        // of 4 replaces bytes 40 to 43 and the size stays 100.
        if (s->position + size > s->bytes.size()) s->bytes.resize(static_cast<std::size_t>(s->position + size));
        std::memcpy(&s->bytes[static_cast<std::size_t>(s->position)], data, size);
        s->position += size;
        return size;
    }
    static OPJ_OFF_T Skip(OPJ_OFF_T count, void* self) {
        auto* s = static_cast<JpxSink*>(self);
        s->position += static_cast<std::uint64_t>(count);
        // Skipping past the end fills the gap with zeros, so a later Write lands at the right
        // offset.
        if (s->position > s->bytes.size()) s->bytes.resize(static_cast<std::size_t>(s->position));
        return count;
    }
    static OPJ_BOOL Seek(OPJ_OFF_T offset, void* self) {
        auto* s = static_cast<JpxSink*>(self);
        s->position = static_cast<std::uint64_t>(offset);
        if (s->position > s->bytes.size()) s->bytes.resize(static_cast<std::size_t>(s->position));
        return OPJ_TRUE;
    }
};

}  // namespace

std::string EncodeJpx(const SampleImage& image, bool jp2) {
    const int n = static_cast<int>(image.channels);
    std::vector<opj_image_cmptparm_t> parms(static_cast<std::size_t>(n));
    for (opj_image_cmptparm_t& p : parms) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = image.width;
        p.h = image.height;
        p.prec = 8;
        p.sgnd = 0;
    }
    const OPJ_COLOR_SPACE space = n == 1 ? OPJ_CLRSPC_GRAY : n == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_CMYK;
    opj_image_t* picture = opj_image_create(static_cast<OPJ_UINT32>(n), parms.data(), space);
    if (picture == nullptr) return {};
    // opj_image_create sizes the components but leaves the image area unset, and the encoder needs
    // its far corner.
    picture->x1 = image.width;
    picture->y1 = image.height;
    // Interleaved samples become one plane per component: with 3 channels, pixel 2 of component 1
    // comes from sample 2 * 3 + 1 = 7.
    for (int c = 0; c < n; ++c)
        for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i)
            picture->comps[c].data[i] = image.samples[i * static_cast<std::size_t>(n) + static_cast<std::size_t>(c)];
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0;  // lossless
    parameters.cp_disto_alloc = 1;
    parameters.irreversible = 0;
    parameters.numresolution = 3;
    // The component transform works on three colour channels, so it stays off for gray and CMYK.
    parameters.tcp_mct = n == 3 ? 1 : 0;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    JpxSink sink;
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    // No free function is given: sink lives on this stack frame and must outlast the stream.
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, JpxSink::Write);
    opj_stream_set_skip_function(stream, JpxSink::Skip);
    opj_stream_set_seek_function(stream, JpxSink::Seek);
    // The order is fixed by the library, and && stops at the first step that fails. Cleanup
    // follows either way, and the partial bytes in sink are then dropped.
    const bool ok = opj_setup_encoder(codec, &parameters, picture) && opj_start_compress(codec, picture, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(picture);
    return ok ? sink.bytes : std::string();
}

// finish must come before getBuffer, as it flushes zlib's remaining output and closes the buffer.
// The buffer is declared before flate because flate writes into it, and getBuffer hands its result
// to the caller to delete.
std::string EncodeFlate(const std::string& bytes) {
    Pl_Buffer buffer("flate out");
    Pl_Flate flate("flate", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    flate.finish();
    std::unique_ptr<Buffer> out(buffer.getBuffer());
    return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
}

std::string PackedSamples(const SampleImage& image) {
    const std::size_t perRow = std::size_t{image.width} * image.channels;
    // Rows start on a byte boundary: 10 one-bit samples take (10 + 7) / 8 = 2 bytes, and the 6
    // spare bits stay 0.
    const std::size_t rowBytes = (perRow * image.bits + 7) / 8;
    std::string out(rowBytes * image.height, '\0');
    for (std::uint32_t y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(&out[rowBytes * y]);
        for (std::size_t i = 0; i < perRow; ++i) {
            const std::uint32_t v = image.samples[std::size_t{y} * perRow + i];
            if (image.bits == 8) {
                row[i] = static_cast<std::uint8_t>(v);
            } else if (image.bits == 16) {
                row[2 * i] = static_cast<std::uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(v);
            } else {
                // For depths of 1, 2 or 4, where no sample crosses a byte. With 4 bits, sample 1
                // starts at bit 4 and is shifted by 8 - 4 - 4 = 0 into the low half of byte 0;
                // sample 2 goes to the high half of byte 1. The OR relies on the zeroed buffer and
                // on values that fit the depth, since a larger one would spill into its neighbour.
                const std::size_t bit = i * image.bits;
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - image.bits - bit % 8));
            }
        }
    }
    return out;
}

namespace {

// Most significant byte first, the byte order of JBIG2: 258 becomes 0, 0, 1, 2.
void Put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A segment header: number, type, no referred segments, page 1.
void Segment(std::string& out, std::uint32_t number, std::uint8_t type, const std::string& data) {
    Put32(out, number);
    out.push_back(static_cast<char>(type));
    out.push_back('\0');  // no referred-to segments
    out.push_back('\1');  // page association
    // The length covers the data alone, without the header, so the data has to be complete before
    // this call.
    Put32(out, static_cast<std::uint32_t>(data.size()));
    out += data;
}

}  // namespace

std::string Jbig2GenericPage(const SampleImage& image) {
    std::string out;
    std::string info;
    Put32(info, image.width);
    Put32(info, image.height);
    Put32(info, 0);
    Put32(info, 0);
    info.push_back('\0');          // flags: default pixel 0 (white), OR
    info += std::string(2, '\0');  // no striping
    Segment(out, 0, 48, info);
    std::string region;
    Put32(region, image.width);
    Put32(region, image.height);
    // Offset 0, 0 with the page's own size: the region covers the whole page.
    Put32(region, 0);
    Put32(region, 0);
    region.push_back('\0');  // combination operator OR
    region.push_back('\1');  // MMR
    region += EncodeFax(image, -1);
    // The explicit length is needed because the literal starts with a zero byte, which would
    // otherwise end the string at once.
    region += std::string("\x00\x10\x01", 3);  // EOFB, as MMR writers end their data
    Segment(out, 1, 38, region);
    return out;  // PDF embeds no end-of-page segment
}

// An image fills the unit square, so the matrix stretches it to the page size, and q and Q keep
// that matrix from affecting later content. The page's first image is the one WriteSamplePdf names
// /Im0.
std::string ScannedPageContent(double widthPoints, double heightPoints) {
    return "q " + std::to_string(widthPoints) + " 0 0 " + std::to_string(heightPoints) + " 0 0 cm /Im0 Do Q\n";
}
