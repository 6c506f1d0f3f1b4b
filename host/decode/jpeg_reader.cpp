// The JPEG reader (libjpeg-turbo): gray to format 5, YCbCr and RGB to
// format 3, CMYK and YCCK to format 3 through CMYK (Adobe's inverted CMYK
// recognised), rows straight into the record.
//
// Damage: a file that ends before its image data does is an error, and so
// is every libjpeg warning of corrupt data (decoder_warnings.h lists which
// and why); the others are counted in num_warnings, as libjpeg does, and
// otherwise dropped. Memory: the record, a CMYK row, and for files of
// several scans (progressive ones) libjpeg's buffer of every coefficient
// are reserved from the budget before decoding starts. With
// DecodeLimits::keepJpegBytes the file is read whole and decoded from
// memory, and its bytes stay with the page (and in its reservation).
#include "host/codec/decoder_warnings.h"
#include "host/codec/jpeg_memory.h"
#include "host/decode/page_record.h"
#include "host/decode/readers.h"
#include "host/decode/sample_conversion.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <setjmp.h>

namespace blankpage::decode {

namespace {

// What a read keeps across libjpeg's longjmp on error; the frames between
// setjmp and the error hold no object with a destructor.
struct JpegRead {
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    jmp_buf onError{};
    bool decoderCreated = false;
    std::FILE* file = nullptr;
    const std::string* bytes = nullptr;  // the whole file, when it is decoded from memory
    std::string error;
    int errorCode = 0;        // libjpeg's message code of error, 0 when error is this reader's
    bool warning = false;     // error is a warning of lost data
    bool headerRead = false;  // jpeg_read_header has returned: what follows is image data
    bool decoding = false;    // the record exists and decoding has started
    page::PageRecord record;
    page::MemoryReservation reservation;
    std::vector<std::uint8_t> row;  // one CMYK row

    ~JpegRead() {
        if (decoderCreated) jpeg_destroy_decompress(&decoder);
        if (file != nullptr) std::fclose(file);
    }
};

JpegRead* ReadOf(j_common_ptr info) { return reinterpret_cast<JpegRead*>(info->client_data); }

void KeepMessage(j_common_ptr info) {
    JpegRead* read = ReadOf(info);
    if (!read->error.empty()) return;
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    read->error = text;
    read->errorCode = info->err->msg_code;
}

[[noreturn]] void OnJpegError(j_common_ptr info) {
    KeepMessage(info);
    longjmp(ReadOf(info)->onError, 1);
}

// Warnings that mean image data is missing or damaged end the read; the
// harmless ones (extra bytes between markers and the like) are counted, as
// libjpeg's own handler counts them, and dropped.
void OnJpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    ++info->err->num_warnings;
    JpegRead* read = ReadOf(info);
    if (!codec::JpegWarningLosesPixels(info->err->msg_code, read->headerRead)) return;
    if (read->error.empty()) read->warning = true;
    OnJpegError(info);
}

// A progressive file may hold any number of scans, each decoded over the
// whole image; more than this many is taken as damage (or an attack on the
// reader's time), as libjpeg-turbo's own tools advise.
constexpr int kMostScans = 500;

void OnJpegProgress(j_common_ptr info) {
    if (!info->is_decompressor) return;
    auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
    if (decoder->input_scan_number > kMostScans) {
        JpegRead* read = ReadOf(info);
        if (read->error.empty()) read->error = "the JPEG file has more than " + std::to_string(kMostScans) + " scans";
        longjmp(read->onError, 1);
    }
}

std::uint32_t ResolutionOf(const jpeg_decompress_struct& decoder) {
    if (decoder.density_unit == 1) return DotsPerInch(decoder.X_density, false);
    if (decoder.density_unit == 2) return DotsPerInch(decoder.X_density, true);
    return 0;  // an aspect ratio only
}

// Reads the image into read->record; false with read->error set. Only plain
// data lives in this frame, as libjpeg may longjmp back into it.
bool Decode(JpegRead* read, const page::DecodeLimits* limits) {
    if (setjmp(read->onError) != 0) return false;
    jpeg_decompress_struct& decoder = read->decoder;
    jpeg_create_decompress(&decoder);  // keeps err and client_data, clears the rest
    read->decoderCreated = true;
    decoder.progress = &read->progress;
    if (read->bytes != nullptr)
        jpeg_mem_src(&decoder, reinterpret_cast<const unsigned char*>(read->bytes->data()),
                     static_cast<unsigned long>(read->bytes->size()));
    else
        jpeg_stdio_src(&decoder, read->file);
    jpeg_read_header(&decoder, TRUE);
    read->headerRead = true;
    const bool gray = decoder.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
    decoder.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    const std::int32_t format = gray ? kFormatGray : kFormatRgb;
    std::uint64_t recordBytes = 0;
    if (!PageBytes(format, decoder.image_width, decoder.image_height, *limits, &recordBytes, &read->error))
        return false;
    const std::uint64_t scratchBytes = cmyk ? std::uint64_t{decoder.image_width} * 4 : 0;
    // The file's bytes, when they are kept, stay with the record.
    const std::uint64_t keptBytes = page::AddBytes(recordBytes, read->bytes != nullptr ? read->bytes->size() : 0);
    if (!ReservePageMemory(*limits,
                           page::AddBytes(page::AddBytes(keptBytes, scratchBytes), codec::LibjpegDecodeBytes(decoder)),
                           &read->reservation, &read->error))
        return false;
    read->record =
        NewPageRecord(format, decoder.image_width, decoder.image_height, ResolutionOf(decoder), *limits, &read->error);
    if (read->record == nullptr) return false;
    BitmapData& record = *read->record;
    read->decoding = true;
    jpeg_start_decompress(&decoder);
    // Adobe's writers store CMYK inverted: 255 means no ink.
    const bool inverted = cmyk && decoder.saw_Adobe_marker;
    if (cmyk) read->row.resize(std::size_t{decoder.output_width} * 4);
    while (decoder.output_scanline < decoder.output_height) {
        std::uint8_t* out = record.pixels + std::size_t{record.stride} * decoder.output_scanline;
        JSAMPROW target = cmyk ? read->row.data() : out;
        jpeg_read_scanlines(&decoder, &target, 1);
        if (!cmyk) continue;
        for (JDIMENSION x = 0; x < decoder.output_width; ++x) {
            const std::uint8_t* ink = read->row.data() + 4 * std::size_t{x};
            auto amount = [inverted](std::uint8_t v) { return inverted ? static_cast<std::uint8_t>(255 - v) : v; };
            for (int c = 0; c < 3; ++c) out[3 * std::size_t{x} + c] = CmykToRgbByte(amount(ink[c]), amount(ink[3]));
        }
    }
    jpeg_finish_decompress(&decoder);
    read->reservation.ShrinkTo(keptBytes);
    return true;
}

// Why the read failed, in the user's words with libjpeg's text after them.
std::string Explain(const JpegRead& read) {
    if (read.errorCode == 0) return read.error;  // this reader's own
    const JDIMENSION rows = read.decoder.output_height;
    const JDIMENSION done = read.decoder.output_scanline;
    const std::string at =
        done > 0 && done < rows ? " from row " + std::to_string(done + 1) + " of " + std::to_string(rows) + " on" : "";
    if (read.errorCode == JWRN_JPEG_EOF)
        return std::string(read.decoding ? "the file ends inside the image data" : "the file ends inside its header") +
               " (truncated?): " + read.error;
    if (read.warning) return "the image data is damaged" + at + " (missing or invented pixels): " + read.error;
    return (read.decoding ? "the image data is damaged: " : "the file's header is damaged: ") + read.error;
}

// The rest of file, read whole; false when reading fails.
bool ReadAll(std::FILE* file, std::string* bytes) {
    char block[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, file);
        bytes->append(block, got);
        if (got < sizeof block) return std::ferror(file) == 0;
    }
}

page::PageResult ReadJpegPage(const std::string& path, const page::DecodeLimits& limits) {
    JpegRead read;
    read.file = std::fopen(path.c_str(), "rb");
    if (read.file == nullptr) return page::PageResult{nullptr, "cannot open the file"};
    std::shared_ptr<std::string> bytes;
    if (limits.keepJpegBytes) {
        // The bytes decoded are the bytes kept: the file is read once.
        bytes = std::make_shared<std::string>();
        if (!ReadAll(read.file, bytes.get())) return page::PageResult{nullptr, "cannot read the file"};
        read.bytes = bytes.get();
    }
    read.decoder.err = jpeg_std_error(&read.errors);
    read.errors.error_exit = OnJpegError;
    read.errors.emit_message = OnJpegMessage;
    read.decoder.client_data = &read;
    read.progress.progress_monitor = OnJpegProgress;
    std::string reason;
    page::PageResult result = RunDecode(
        [&] {
            const bool decoded = Decode(&read, &limits);
            if (!decoded) reason = Explain(read);
            return decoded;
        },
        read.record, reason, "the image cannot be decoded");
    if (result.record != nullptr) {
        result.reservation = std::move(read.reservation);
        result.originalJpeg = std::move(bytes);
    }
    return result;
}

}  // namespace

OpenResult OpenJpegFile(const std::string& path, const page::DecodeLimits& limits) {
    return OpenSinglePageFile(path, limits, ReadJpegPage);
}

}  // namespace blankpage::decode
