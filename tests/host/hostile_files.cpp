// WriteRawTiff, StoredStrip, ClassicTiff, FaxScan, the PNG chunk helpers and
// WriteJpegScans.
#include "hostile_files.h"

#include "host_test_support.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <setjmp.h>

std::string WriteRawTiff(const std::string& path, const RawTiffPage& page) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip != 0 ? page.rowsPerStrip : page.height);
    std::string strip = page.strip;
    TIFFWriteRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tif);
    return ReadWholeFile(path);
}

std::string StoredStrip(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return {};
    const std::uint64_t offset = TIFFGetStrileOffset(tif, 0), bytes = TIFFGetStrileByteCount(tif, 0);
    TIFFClose(tif);
    return ReadWholeFile(path).substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(bytes));
}

namespace {

void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutBig32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t Big32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::string ClassicTiff(std::vector<TiffEntry> entries, const std::string& data) {
    std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    const std::uint32_t directoryBytes = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    std::uint32_t outOfLine = 0;
    for (const TiffEntry& entry : entries)
        if (entry.bytes.size() > 4) outOfLine += static_cast<std::uint32_t>(entry.bytes.size());
    const std::uint32_t dataOffset = 8 + directoryBytes + outOfLine;
    std::string file = std::string("II*\0", 4);
    Put32(file, 8);
    Put16(file, static_cast<std::uint32_t>(entries.size()));
    std::string values;
    for (const TiffEntry& entry : entries) {
        Put16(file, entry.tag);
        Put16(file, entry.type);
        Put32(file, entry.count);
        if (entry.tag == 273 || entry.tag == 324) {
            Put32(file, dataOffset);
        } else if (entry.bytes.size() > 4) {
            Put32(file, 8 + directoryBytes + static_cast<std::uint32_t>(values.size()));
            values += entry.bytes;
        } else if (!entry.bytes.empty()) {
            file += entry.bytes + std::string(4 - entry.bytes.size(), '\0');
        } else if (entry.type == 3) {
            Put16(file, entry.value);
            Put16(file, 0);
        } else {
            Put32(file, entry.value);
        }
    }
    Put32(file, 0);  // no next directory
    return file + values + data;
}

SampleImage FaxScan(std::uint32_t width, std::uint32_t height, std::uint32_t whiteRows) {
    SampleImage image(width, height, 1, 1, 0);
    for (std::uint32_t y = whiteRows; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if ((y / 4 + x / 16) % 3 == 0) image.At(x, y) = 1;
    return image;
}

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<PngChunk> SplitPng(const std::string& bytes) {
    std::vector<PngChunk> chunks;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = Big32(bytes, at);
        if (at + 12 + length > bytes.size()) break;
        chunks.push_back(PngChunk{bytes.substr(at + 4, 4), bytes.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

std::string JoinPng(const std::vector<PngChunk>& chunks) {
    std::string file("\x89PNG\r\n\x1a\n", 8);
    for (const PngChunk& chunk : chunks) {
        PutBig32(file, static_cast<std::uint32_t>(chunk.data.size()));
        file += chunk.type + chunk.data;
        PutBig32(file, Crc32(chunk.type + chunk.data));
    }
    return file;
}

namespace {

struct JpegWrite {
    jpeg_compress_struct encoder{};
    jpeg_error_mgr errors{};
    jmp_buf onError{};
    std::FILE* file = nullptr;
    bool created = false;
    std::vector<jpeg_scan_info> scans;
    std::vector<std::uint8_t> row;
    ~JpegWrite() {
        if (created) jpeg_destroy_compress(&encoder);
        if (file != nullptr) std::fclose(file);
    }
};

[[noreturn]] void OnWriteError(j_common_ptr info) { longjmp(static_cast<JpegWrite*>(info->client_data)->onError, 1); }

// Only plain data lives in this frame, as libjpeg may longjmp back into it.
bool Encode(JpegWrite* write, const SampleImage* image, int restartRows, int topBit) {
    if (setjmp(write->onError) != 0) return false;
    jpeg_compress_struct& encoder = write->encoder;
    jpeg_create_compress(&encoder);
    write->created = true;
    jpeg_stdio_dest(&encoder, write->file);
    encoder.image_width = image->width;
    encoder.image_height = image->height;
    encoder.input_components = 1;
    encoder.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, 90, TRUE);
    encoder.restart_in_rows = restartRows;
    if (topBit > 0) {
        auto scan = [&](int ss, int se, int ah, int al) {
            jpeg_scan_info info{};
            info.comps_in_scan = 1;
            info.component_index[0] = 0;
            info.Ss = ss;
            info.Se = se;
            info.Ah = ah;
            info.Al = al;
            write->scans.push_back(info);
        };
        for (int k = 0; k < 64; ++k) {
            scan(k, k, 0, topBit);
            for (int bit = topBit; bit > 0; --bit) scan(k, k, bit, bit - 1);
        }
        encoder.scan_info = write->scans.data();
        encoder.num_scans = static_cast<int>(write->scans.size());
    }
    jpeg_start_compress(&encoder, TRUE);
    write->row.resize(image->width);
    for (std::uint32_t y = 0; y < image->height; ++y) {
        for (std::uint32_t x = 0; x < image->width; ++x) write->row[x] = static_cast<std::uint8_t>(image->At(x, y));
        JSAMPROW pointer = write->row.data();
        jpeg_write_scanlines(&encoder, &pointer, 1);
    }
    jpeg_finish_compress(&encoder);
    return true;
}

}  // namespace

std::string WriteJpegScans(const std::string& path, const SampleImage& image, int restartRows, int topBit) {
    JpegWrite write;
    write.file = std::fopen(path.c_str(), "wb");
    if (write.file == nullptr) return {};
    write.encoder.err = jpeg_std_error(&write.errors);
    write.errors.error_exit = OnWriteError;
    write.encoder.client_data = &write;
    if (!Encode(&write, &image, restartRows, topBit)) return {};
    std::fclose(write.file);
    write.file = nullptr;
    return ReadWholeFile(path);
}
