// WriteRawTiff, StoredStrip, ClassicTiff, FaxScan, the PNG chunk helpers,
// WriteJpegScans, and the files of the batch's bad input.
#include "hostile_files.h"

#include "host_test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <setjmp.h>

// Builds image files that are cut short, garbled or declare something other than they hold, along
// with unusual but well-formed ones. Some are assembled byte by byte, while others are written by
// an image library first and then patched in place or rewritten with changed bytes. Functions that
// take a TempFolder return the path of the file they leave there; WriteRawTiff, StoredStrip and
// WriteJpegScans return bytes instead, and an empty string if the file can't be opened.
// WriteRawTiff stores the strip exactly as given, so its bytes must already be in the declared
// compression, and it closes the TIFF before reading it back because closing writes the directory.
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
    // libtiff only locates strip 0; the bytes are then cut from the file itself, so they come back
    // still compressed.
    const std::uint64_t offset = TIFFGetStrileOffset(tif, 0), bytes = TIFFGetStrileByteCount(tif, 0);
    TIFFClose(tif);
    return ReadWholeFile(path).substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(bytes));
}

namespace {

void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Low half first, giving little-endian order to match the "II" header: 8 becomes 08 00 00 00.
void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutBig32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t Big32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended over the
    // higher bits. The caller must make sure that four bytes exist at this position.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::string ClassicTiff(std::vector<TiffEntry> entries, const std::string& data) {
    // TIFF requires directory entries in ascending tag order, so callers may pass them in any
    // order.
    std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    // A 2-byte entry count, 12 bytes per entry and a 4-byte link to the next directory: three
    // entries take 42 bytes.
    const std::uint32_t directoryBytes = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    std::uint32_t outOfLine = 0;
    for (const TiffEntry& entry : entries)
        if (entry.bytes.size() > 4) outOfLine += static_cast<std::uint32_t>(entry.bytes.size());
    // The file is laid out as header, directory, long values, data. With three entries and one
    // 6-byte value, the data starts at 8 + 42 + 6 = 56.
    const std::uint32_t dataOffset = 8 + directoryBytes + outOfLine;
    // The explicit length keeps the NUL that is part of the 4-byte signature.
    std::string file = std::string("II*\0", 4);
    Put32(file, 8);
    Put16(file, static_cast<std::uint32_t>(entries.size()));
    std::string values;
    for (const TiffEntry& entry : entries) {
        Put16(file, entry.tag);
        Put16(file, entry.type);
        Put32(file, entry.count);
        // Strip and tile offsets depend on the final layout, so they are filled in here and the
        // entry's own value or bytes are ignored.
        if (entry.tag == 273 || entry.tag == 324) {
            Put32(file, dataOffset);
        } else if (entry.bytes.size() > 4) {
            // The offset is taken before the append, so it points at where this value will start
            // once values follows the directory.
            Put32(file, 8 + directoryBytes + static_cast<std::uint32_t>(values.size()));
            values += entry.bytes;
        } else if (!entry.bytes.empty()) {
            // Values of up to four bytes sit in the entry itself, at its start, and are padded to
            // keep the entry at 12 bytes.
            file += entry.bytes + std::string(4 - entry.bytes.size(), '\0');
        } else if (entry.type == 3) {
            // A 16-bit value occupies the first two bytes of the field, and the rest is zero.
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
        // The subtraction turns the low bit into a mask, all ones or all zeros, so the polynomial
        // is applied only when a 1 is shifted out.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<PngChunk> SplitPng(const std::string& bytes) {
    std::vector<PngChunk> chunks;
    // Starts after the 8-byte signature; the 12 bytes beyond the data are length, type and
    // checksum. A chunk with 13 data bytes therefore advances by 25.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = Big32(bytes, at);
        // A chunk that claims more than the file holds ends the list, and the chunks before it are
        // kept.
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
        // The checksum covers type and data but not the length. Computing it afresh means a chunk
        // edited after SplitPng still has a matching checksum.
        PutBig32(file, Crc32(chunk.type + chunk.data));
    }
    return file;
}

namespace {

// Holds everything that must survive a longjmp out of libjpeg. The vectors live here rather than
// in Encode so that the jump skips no destructor, and the destructor cleans up on success and
// failure alike.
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

// libjpeg requires that error_exit does not return; this jumps back to the setjmp in Encode, found
// through client_data.
[[noreturn]] void OnWriteError(j_common_ptr info) { longjmp(static_cast<JpegWrite*>(info->client_data)->onError, 1); }

// Only plain data lives in this frame, as libjpeg may longjmp back into it.
bool Encode(JpegWrite* write, const SampleImage* image, int restartRows, int topBit) {
    // Must come before the first libjpeg call that can fail. It yields 0 when set and 1 when
    // OnWriteError jumps back.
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
        // Each of the 64 coefficients gets its own scans: a first one without the lowest topBit
        // bits, then one for each missing bit. With topBit 2 the (Ah, Al) pairs are (0, 2), (2, 1)
        // and (1, 0), making 192 scans in all. With topBit 0 the default scan layout stays.
        for (int k = 0; k < 64; ++k) {
            scan(k, k, 0, topBit);
            for (int bit = topBit; bit > 0; --bit) scan(k, k, bit, bit - 1);
        }
        // Taken only after the last push_back, since growth would move the array; libjpeg keeps
        // this pointer while compressing.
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
    // The error manager has to be in place before Encode creates the compressor, because creation
    // can already report errors.
    write.encoder.err = jpeg_std_error(&write.errors);
    write.errors.error_exit = OnWriteError;
    write.encoder.client_data = &write;
    if (!Encode(&write, &image, restartRows, topBit)) return {};
    // Closing flushes buffered bytes so that the read below sees the whole file; the null then
    // stops the destructor from closing it twice.
    std::fclose(write.file);
    write.file = nullptr;
    return ReadWholeFile(path);
}

std::string FileOf(const TempFolder& folder, const std::string& name, const std::string& bytes) {
    WriteWholeFile(folder.Path(name), bytes);
    return folder.Path(name);
}

std::string PaperFile(const TempFolder& folder, const std::string& name, const std::string& variantName,
                      std::uint32_t width, std::uint32_t height) {
    const Variant& variant = FindVariant(variantName);
    std::string error;
    // Writes two pages of equal size that differ only in the last PaperPage argument. A failed
    // write is recorded, but the path is returned all the same.
    EXPECT_TRUE(WriteVariant(
        variant, {PaperPage(variant, width, height, 100, true), PaperPage(variant, width, height, 100, false)},
        folder.Path(name), &error))
        << error;
    return folder.Path(name);
}

std::string FirstHalfOf(const TempFolder& folder, const std::string& name, const std::string& source) {
    const std::string bytes = ReadWholeFile(source);
    return FileOf(folder, name, bytes.substr(0, bytes.size() / 2));
}

std::string TiffCutAtPage(const TempFolder& folder, const std::string& name, const std::string& source,
                          std::uint32_t index) {
    std::uint64_t directory = 0;
    TIFF* tif = TIFFOpen(source.c_str(), "r");
    // Cutting at the directory's offset leaves the link to this page pointing exactly at the end
    // of the file, where nothing can be read. If the page isn't found, the offset stays 0 and the
    // result is an empty file.
    if (tif != nullptr && TIFFSetDirectory(tif, static_cast<tdir_t>(index)) == 1) directory = TIFFCurrentDirOffset(tif);
    if (tif != nullptr) TIFFClose(tif);
    EXPECT_NE(directory, 0u) << source << " has no page " << index;
    return FileOf(folder, name, ReadWholeFile(source).substr(0, static_cast<std::size_t>(directory)));
}

std::string TiffWithGarbledStrip(const TempFolder& folder, const std::string& name, const std::string& source) {
    std::uint64_t offset = 0, bytes = 0;
    TIFF* tif = TIFFOpen(source.c_str(), "r");
    if (tif != nullptr) {
        offset = TIFFGetStrileOffset(tif, 0);
        bytes = TIFFGetStrileByteCount(tif, 0);
        TIFFClose(tif);
    }
    EXPECT_NE(bytes, 0u) << source << " has no strip";
    std::string file = ReadWholeFile(source);
    // Overwrites the middle half of the strip and keeps both outer quarters: with offset 1000 and
    // 400 bytes, positions 1100 to 1299 change. The values depend only on the position, so each
    // run garbles a given file identically.
    for (std::uint64_t i = offset + bytes / 4; i < offset + 3 * bytes / 4 && i < file.size(); ++i)
        file[static_cast<std::size_t>(i)] = static_cast<char>(i * 73);
    return FileOf(folder, name, file);
}

std::string TiffDeclaring(const TempFolder& folder, const std::string& name, std::uint32_t width,
                          std::uint32_t height) {
    TiffPage page;
    page.image = SampleImage(1, 1, 1, 8, 255);
    std::string error;
    EXPECT_TRUE(WriteTiff(folder.Path(name), {page}, &error)) << error;
    TIFF* tif = TIFFOpen(folder.Path(name).c_str(), "r+");
    EXPECT_NE(tif, nullptr);
    if (tif != nullptr) {
        // Only the directory changes: the file still stores the strip of a single pixel, whatever
        // size it now declares.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFRewriteDirectory(tif);
        TIFFClose(tif);
    }
    return folder.Path(name);
}

std::string PngDeclaring(const TempFolder& folder, const std::string& name, const std::string& source,
                         std::uint32_t width, std::uint32_t height) {
    std::vector<PngChunk> chunks = SplitPng(ReadWholeFile(source));
    EXPECT_TRUE(!chunks.empty() && chunks[0].type == "IHDR" && chunks[0].data.size() >= 8) << source;
    if (chunks.empty() || chunks[0].data.size() < 8) return FileOf(folder, name, "");
    std::string& header = chunks[0].data;
    for (int i = 0; i < 4; ++i) {
        // PNG stores the sides with the high byte first: a width of 70000 becomes 00 01 11 70.
        // JoinPng then gives the changed header a matching checksum.
        header[i] = static_cast<char>(width >> (24 - 8 * i));
        header[4 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    return FileOf(folder, name, JoinPng(chunks));
}

std::string JpegDeclaring(const TempFolder& folder, const std::string& name, const std::string& source,
                          std::uint16_t width, std::uint16_t height) {
    std::string bytes = ReadWholeFile(source);
    const std::size_t frame = bytes.find("\xFF\xC0");  // then length (2), precision (1), height, width
    EXPECT_TRUE(frame != std::string::npos && frame + 9 <= bytes.size()) << source << " has no baseline frame";
    // The last byte written below is at frame + 8, so nine bytes from the marker must exist.
    if (frame == std::string::npos || frame + 9 > bytes.size()) return FileOf(folder, name, "");
    const std::uint16_t sides[2] = {height, width};
    for (int i = 0; i < 2; ++i) {
        // Height comes before width in the frame header, high byte first: a height of 300 becomes
        // 01 2C.
        bytes[frame + 5 + 2 * i] = static_cast<char>(sides[i] >> 8);
        bytes[frame + 6 + 2 * i] = static_cast<char>(sides[i] & 0xFF);
    }
    return FileOf(folder, name, bytes);
}

std::string TiffOf32BitSamples(const TempFolder& folder, const std::string& name) {
    TiffPage page;
    page.image = SampleImage(8, 8, 1, 16, 0);
    std::string error;
    EXPECT_TRUE(WriteTiff(folder.Path(name), {page}, &error)) << error;
    TIFF* tif = TIFFOpen(folder.Path(name).c_str(), "r+");
    EXPECT_NE(tif, nullptr);
    if (tif != nullptr) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
        // The sizes agree: 8 x 8 samples of 2 bytes make 128 bytes, as do 8 x 4 samples of 4
        // bytes. Only the sample format is unusual, not the amount of data.
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);  // the 16-bit strip holds 4 rows of 32-bit samples
        TIFFRewriteDirectory(tif);
        TIFFClose(tif);
    }
    return folder.Path(name);
}

std::string JpegRepeatingItsFirstScan(const TempFolder& folder, const std::string& name, int repeats) {
    const Variant& variant = FindVariant("jpeg-gray");
    std::string error;
    EXPECT_TRUE(WriteJpeg(folder.Path(name), PaperPage(variant, 64, 64, 100, true), 90, false, &error, true)) << error;
    std::string bytes = ReadWholeFile(folder.Path(name));
    const std::size_t firstScan = bytes.find("\xFF\xDA");
    // The last Huffman table marker before the scan, so that the copied piece brings its table
    // along.
    const std::size_t table = bytes.rfind("\xFF\xC4", firstScan);
    // The piece ends at the next table or scan marker, whichever comes first. Inside coded data a
    // 0xFF byte is followed by 00 or a restart marker, so neither pair can turn up there by
    // chance. A search that finds nothing yields npos, the largest value, so min ignores it unless
    // both fail.
    const std::size_t next = std::min(bytes.find("\xFF\xC4", firstScan), bytes.find("\xFF\xDA", firstScan + 2));
    const std::size_t end = bytes.rfind("\xFF\xD9");
    EXPECT_TRUE(firstScan != std::string::npos && table < firstScan && next < end) << "no scan to repeat";
    if (firstScan == std::string::npos || !(table < firstScan && next < end)) return folder.Path(name);
    const std::string scan = bytes.substr(table, next - table);
    std::string repeated;
    for (int i = 0; i < repeats; ++i) repeated += scan;
    // The copies go in before the end-of-image marker and the original scan stays, so repeats = 3
    // leaves four of them.
    bytes.insert(end, repeated);
    return FileOf(folder, name, bytes);
}
