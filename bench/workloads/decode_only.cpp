// The decoding floor of a blank-page run: decodes every page of the given
// scanned files to full-size pixels and does nothing else with them, on
// every CPU this process may use (one thread per CPU of its affinity mask,
// taking pages from a shared counter).
//   decode_only [--jobs N] FILE...
//     prints one line per page in input order: file, page, width x height
//     and a sum of the decoded bytes (so no decoding can be left out);
//     exit status 0, or 1 when some page could not be decoded.
// TIFF: every directory, strips or tiles through libtiff. JPEG: libjpeg at
// full scale. PNG: libpng, row by row in the stored format. PDF:
// qpdf finds each page's images; a DCTDecode stream goes to libjpeg, a
// CCITTFaxDecode stream to libtiff's fax decoder (wrapped as an in-memory
// TIFF), any other stream is undone by qpdf.
#include <atomic>
#include <cstdarg>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

// jpeglib.h needs FILE and size_t declared first; qpdf is used without its old PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <jpeglib.h>
#include <png.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <tiffio.h>

namespace {

// Decided by KindOf from a file's first bytes; it then selects how ListPages counts pages and
// which decoder DecodePage calls.
enum class FileKind { kTiff, kJpeg, kPng, kPdf };

// One unit of work. It carries the path rather than an open handle, because each worker opens the
// file for itself.
struct PageJob {
    std::string path;
    FileKind kind;
    int pageIndex;  // 0-based directory (TIFF) or page (PDF); 0 otherwise
};

// Filled by the one worker that takes the page. A non-empty error marks failure, and main then
// prints the message and ignores the other fields.
struct PageResult {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t byteSum = 0;
    std::string error;
};

// The 64-bit sum cannot overflow in practice: at 255 per byte it would take more than 2^56 bytes.
std::uint64_t SumBytes(const unsigned char* bytes, std::size_t count) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

// Throws when the file cannot be opened or is read only in part. An empty file yields an empty
// vector, which is left to the decoder to reject.
std::vector<unsigned char> ReadWholeFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot open");
    std::vector<unsigned char> bytes;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0) bytes.resize(static_cast<std::size_t>(size));
        std::rewind(f);
    }
    const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    // Closed before the length check, so the throw below does not leak the handle.
    std::fclose(f);
    if (got != bytes.size()) throw std::runtime_error("cannot read");
    return bytes;
}

// Goes by content, so a wrong file extension does not matter. A file that cannot be opened leaves
// the four bytes at zero, which match no format and end in the throw.
FileKind KindOf(const std::string& path) {
    unsigned char magic[4] = {0, 0, 0, 0};
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // A file shorter than four bytes is treated as unknown, even if it begins with a valid
        // mark such as "II".
        if (std::fread(magic, 1, 4, f) != 4) std::memset(magic, 0, 4);
        std::fclose(f);
    }
    // "II" and "MM" are the two byte orders of TIFF.
    if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M')) return FileKind::kTiff;
    if (magic[0] == 0xFF && magic[1] == 0xD8) return FileKind::kJpeg;
    if (magic[0] == 0x89 && magic[1] == 'P') return FileKind::kPng;
    if (magic[0] == '%' && magic[1] == 'P') return FileKind::kPdf;
    // Thrown while the pages are still being listed, so a single unsuitable file ends the run
    // before anything is decoded.
    throw std::runtime_error(path + ": not a TIFF, JPEG, PNG or PDF file");
}

// ---- TIFF -----------------------------------------------------------------

void DecodeTiffDirectory(TIFF* tif, PageResult& result) {
    // Works on the handle's current directory, so the caller must have selected it. DecodeFax can
    // rely on the first one being current after opening.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &result.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &result.height);
    const bool tiled = TIFFIsTiled(tif) != 0;
    // The size of a full strip or tile, which is enough for any chunk of the directory, so one
    // buffer serves them all.
    const tmsize_t chunkBytes = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const std::uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::vector<unsigned char> chunk(static_cast<std::size_t>(chunkBytes));
    for (std::uint32_t i = 0; i < chunks; ++i) {
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, chunk.data(), chunkBytes)
                                   : TIFFReadEncodedStrip(tif, i, chunk.data(), chunkBytes);
        if (got < 0) throw std::runtime_error("TIFF data cannot be decoded");
        // Counts only the bytes delivered. The last strip is often shorter: 3508 rows in strips of
        // 100 leave 8 rows for the 36th, and the rest of the buffer still holds older data.
        result.byteSum += SumBytes(chunk.data(), static_cast<std::size_t>(got));
    }
}

// A byte buffer that libtiff reads as a file.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    // May lie beyond the end after a seek; MemoryRead then delivers nothing.
    toff_t position = 0;
};

// Reads as a file does, short at the end: with 100 bytes, position 90 and a request for 32, it
// copies 10 and moves to 100.
tmsize_t MemoryRead(thandle_t handle, void* out, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    // The comparison comes first because the type is unsigned; subtracting from a position past
    // the end would wrap to a huge count.
    const toff_t left = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
    const toff_t n = static_cast<toff_t>(count) < left ? static_cast<toff_t>(count) : left;
    std::memcpy(out, file->bytes.data() + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t MemoryWrite(thandle_t, void*, tmsize_t) { return -1; }
// SEEK_SET needs no case, since the offset is then already the new position.
toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (whence == SEEK_CUR) offset += file->position;
    if (whence == SEEK_END) offset += file->bytes.size();
    file->position = offset;
    return offset;
}
// Nothing to release: the MemoryFile belongs to the caller, here a local of DecodeFax.
int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Returning 0 says that mapping is not available, which leaves MemoryRead as the way to the data.
int MemoryMap(thandle_t, void**, toff_t*) { return 0; }
void MemoryUnmap(thandle_t, void*, toff_t) {}

// Writes into bytes that already exist, lowest first: 0x1234 in two bytes becomes 34 12. The
// vector must already reach at + bytes.
void PutLittleEndian(std::vector<unsigned char>& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Decodes a CCITT fax stream of a PDF (its /K, /Columns, /Rows) by giving
// libtiff a one-strip TIFF around it.
void DecodeFax(const unsigned char* code, std::size_t codeBytes, int k, std::uint32_t columns, std::uint32_t rows,
               PageResult& result) {
    // A directory entry without its count field, which is 1 for every entry used here.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const std::uint16_t kShort = 3, kLong = 4;
    // TIFF wants entries in ascending tag order, so keep it when adding one. A negative K means
    // Group 4 coding; zero or more means Group 3.
    std::vector<Entry> entries = {
        {256, kLong, columns},
        {257, kLong, rows},
        {258, kShort, 1},
        {259, kShort, static_cast<std::uint32_t>(k < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3)},
        {262, kShort, PHOTOMETRIC_MINISWHITE},
        {273, kLong, 0},  // the strip's offset, set below
        {277, kShort, 1},
        {278, kLong, rows},
        {279, kLong, static_cast<std::uint32_t>(codeBytes)},
    };
    // Tag 292 applies to Group 3 only, and being larger than 279 it keeps the order when appended.
    if (k >= 0) entries.push_back({292, kLong, k > 0 ? 1u : 0u});  // T4Options: 2-D coding when K > 0
    // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte offset of the next
    // directory. Nine entries take 114 bytes, so with the 8-byte header the fax data starts at
    // 122; with ten entries it starts at 134.
    const std::size_t ifdBytes = 2 + 12 * entries.size() + 4;
    const std::size_t dataOffset = 8 + ifdBytes;
    // Index 5 is the strip offset, tag 273. An entry inserted before it would shift this index.
    entries[5].value = static_cast<std::uint32_t>(dataOffset);

    MemoryFile file;
    // The zero fill is needed: it leaves the next-directory offset at 0, which ends the chain, and
    // clears the upper half of the short values written below.
    file.bytes.assign(dataOffset + codeBytes, 0);
    std::memcpy(file.bytes.data(), "II*\0", 4);
    // The first directory starts at byte 8, directly after the header.
    PutLittleEndian(file.bytes, 4, 8, 4);
    PutLittleEndian(file.bytes, 8, static_cast<std::uint32_t>(entries.size()), 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries begin at 10: the 8-byte header plus the 2-byte count.
        const std::size_t at = 10 + 12 * i;
        PutLittleEndian(file.bytes, at, entries[i].tag, 2);
        PutLittleEndian(file.bytes, at + 2, entries[i].type, 2);
        PutLittleEndian(file.bytes, at + 4, 1, 4);
        PutLittleEndian(file.bytes, at + 8, entries[i].value, entries[i].type == kShort ? 2 : 4);
    }
    std::memcpy(file.bytes.data() + dataOffset, code, codeBytes);

    // In mode "rm" the m turns memory mapping off. The handle keeps a pointer to file, which
    // therefore has to live until TIFFClose.
    TIFF* tif = TIFFClientOpen("pdf-fax", "rm", &file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize,
                               MemoryMap, MemoryUnmap);
    if (tif == nullptr) throw std::runtime_error("fax stream cannot be wrapped");
    try {
        DecodeTiffDirectory(tif, result);
    } catch (...) {
        // Closes the handle before passing the error on, as TIFF* has no destructor to do it.
        TIFFClose(tif);
        throw;
    }
    TIFFClose(tif);
}

// ---- JPEG -----------------------------------------------------------------

struct JpegError {
    // Must stay the first member: libjpeg only knows a pointer to the manager, and JpegErrorExit
    // casts it back to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

// libjpeg requires that error_exit does not return, so it jumps back to the setjmp in DecodeJpeg,
// which turns the failure into an exception.
void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->escape, 1); }

void DecodeJpeg(const unsigned char* bytes, std::size_t byteCount, PageResult& result) {
    jpeg_decompress_struct cinfo;
    JpegError error;
    // Set before the decompressor is created, because creation can already report an error.
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    // Returns 0 when first passed and 1 after a jump. A longjmp runs no destructors, so code below
    // must not add locals such as a vector; this is why the rows come from libjpeg's pool.
    if (setjmp(error.escape)) {
        jpeg_destroy_decompress(&cinfo);
        throw std::runtime_error("JPEG data cannot be decoded");
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(byteCount));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const std::size_t rowBytes = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
    // The number of rows libjpeg recommends handing over at once, with at least one as a guard.
    const int batchRows = cinfo.rec_outbuf_height > 0 ? cinfo.rec_outbuf_height : 1;
    // Rows from libjpeg's own pool: freed by jpeg_destroy_decompress, on the error path too.
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 static_cast<JDIMENSION>(rowBytes), batchRows);
    // A call may return fewer rows than asked for, so the loop follows libjpeg's own row counter
    // and sums only the rows it got.
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, batchRows);
        for (JDIMENSION i = 0; i < got; ++i) result.byteSum += SumBytes(rows[i], rowBytes);
    }
    result.width = cinfo.output_width;
    result.height = cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// ---- PNG ------------------------------------------------------------------

struct PngError {
    std::jmp_buf escape;
};

// Like JpegErrorExit, it must not return; libpng hands back the PngError given at creation.
void PngErrorExit(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngError*>(png_get_error_ptr(png))->escape, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Row by row as stored (no transformations), into one row of libpng's own memory.
void DecodePng(const std::string& path, PageResult& result) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot open");
    PngError error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, PngErrorExit, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // If either struct could not be created, setjmp is skipped and the same cleanup runs, which
    // accepts null pointers.
    if (info == nullptr || setjmp(error.escape)) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        throw std::runtime_error("PNG data cannot be decoded");
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // Gives 7 for an interlaced image and 1 otherwise. It has to come before png_read_update_info,
    // which fixes the row layout.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    auto row = static_cast<png_bytep>(png_malloc(png, rowBytes));
    std::uint64_t byteSum = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, row, nullptr);
            // Every pass has to be read to decode the file, but only the rows of the last are
            // summed, so the sum covers height * rowBytes bytes however many passes there are.
            if (pass == passes - 1) byteSum += SumBytes(row, rowBytes);
        }
    }
    png_free(png, row);
    // Reads on to the end of the file, so damage after the pixel data also counts as a failure.
    png_read_end(png, nullptr);
    result.width = png_get_image_width(png, info);
    result.height = height;
    result.byteSum = byteSum;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
}

// ---- PDF ------------------------------------------------------------------

struct PdfDocument {
    // Declared before pages because the page helpers refer to objects of this document; members
    // are destroyed in reverse order, so the pages go first.
    QPDF qpdf;
    std::vector<QPDFPageObjectHelper> pages;
};

std::unique_ptr<PdfDocument> OpenPdf(const std::string& path) {
    auto document = std::make_unique<PdfDocument>();
    document->qpdf.setSuppressWarnings(true);
    document->qpdf.processFile(path.c_str());
    document->pages = QPDFPageDocumentHelper(document->qpdf).getAllPages();
    return document;
}

// Returns the filter's name when there is exactly one, given plainly or as an array of one. A
// chain such as [/FlateDecode /DCTDecode] gives an empty string, which sends the stream to qpdf in
// DecodePdfPage.
std::string OnlyFilter(QPDFObjectHandle dict) {
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
    return filter.isName() ? filter.getName() : std::string();
}

QPDFObjectHandle OnlyParms(QPDFObjectHandle dict) {
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (parms.isArray() && parms.getArrayNItems() == 1) parms = parms.getArrayItem(0);
    return parms;
}

// Also falls back when dict is no dictionary, so a stream without parameters needs no check by the
// caller.
int IntKey(QPDFObjectHandle dict, const char* key, int fallback) {
    if (!dict.isDictionary()) return fallback;
    QPDFObjectHandle value = dict.getKey(key);
    return value.isInteger() ? value.getIntValueAsInt() : fallback;
}

// Decodes each image the page lists and adds up their bytes. A page without images ends as 0 x 0
// with sum 0 and no error.
void DecodePdfPage(PdfDocument& document, int pageIndex, PageResult& result) {
    for (auto& named : document.pages.at(static_cast<std::size_t>(pageIndex)).getImages()) {
        QPDFObjectHandle image = named.second;
        QPDFObjectHandle dict = image.getDict();
        const std::string filter = OnlyFilter(dict);
        PageResult one;
        if (filter == "/DCTDecode") {
            // The raw data is still compressed, which is the form libjpeg needs; the fax branch
            // does the same for libtiff.
            std::shared_ptr<Buffer> code = image.getRawStreamData();
            DecodeJpeg(code->getBuffer(), code->getSize(), one);
        } else if (filter == "/CCITTFaxDecode") {
            std::shared_ptr<Buffer> code = image.getRawStreamData();
            QPDFObjectHandle parms = OnlyParms(dict);
            const int width = IntKey(dict, "/Width", 0), height = IntKey(dict, "/Height", 0);
            // 1728 columns and, below, a K of 0 are the defaults PDF defines for absent keys.
            // Missing rows are taken from the image's height.
            const int columns = IntKey(parms, "/Columns", 1728), rows = IntKey(parms, "/Rows", height);
            // The fax decoder needs the true row length, so a mismatch with the image's width is
            // refused rather than decoded.
            if (columns != width || rows <= 0) throw std::runtime_error("fax stream of unexpected size");
            DecodeFax(code->getBuffer(), code->getSize(), IntKey(parms, "/K", 0), static_cast<std::uint32_t>(columns),
                      static_cast<std::uint32_t>(rows), one);
        } else {
            // At this level qpdf undoes lossy filters as well, so what is summed is decoded
            // pixels.
            std::shared_ptr<Buffer> pixels = image.getStreamData(qpdf_dl_all);
            one.width = static_cast<std::uint32_t>(IntKey(dict, "/Width", 0));
            one.height = static_cast<std::uint32_t>(IntKey(dict, "/Height", 0));
            one.byteSum = SumBytes(pixels->getBuffer(), pixels->getSize());
        }
        // Compared in 64 bits, as two 32-bit sides can overflow their product. With >= the later
        // of two equally large images wins.
        if (one.width * static_cast<std::uint64_t>(one.height) >=
            result.width * static_cast<std::uint64_t>(result.height)) {
            result.width = one.width;  // the page's largest image stands for its size
            result.height = one.height;
        }
        result.byteSum += one.byteSum;
    }
}

// ---- the pool ---------------------------------------------------------------

// What one worker keeps open between its pages: the TIFF and PDF files it met.
class WorkerFiles {
public:
    // Only the TIFF handles need closing by hand; the PDF documents are released by their
    // unique_ptr.
    ~WorkerFiles() {
        for (auto& open : tiffs_) TIFFClose(open.second);
    }
    // Each worker has its own handle because a TIFF* holds a current directory, which threads
    // sharing it would change under each other.
    TIFF* Tiff(const std::string& path) {
        auto found = tiffs_.find(path);
        if (found != tiffs_.end()) return found->second;
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (tif == nullptr) throw std::runtime_error("cannot open TIFF");
        // Stored only after a successful open, so a failed file is tried again, and reported
        // again, for its next page.
        return tiffs_[path] = tif;
    }
    PdfDocument& Pdf(const std::string& path) {
        // If OpenPdf throws, the new map slot stays empty and the next page of that file tries
        // again.
        auto& document = pdfs_[path];
        if (!document) document = OpenPdf(path);
        return *document;
    }

private:
    std::map<std::string, TIFF*> tiffs_;
    std::map<std::string, std::unique_ptr<PdfDocument>> pdfs_;
};

void DecodePage(const PageJob& job, WorkerFiles& files, PageResult& result) {
    switch (job.kind) {
        case FileKind::kTiff: {
            TIFF* tif = files.Tiff(job.path);
            // The handle is reused between pages and stays where the last one left it, so the
            // directory is selected every time.
            if (!TIFFSetDirectory(tif, static_cast<tdir_t>(job.pageIndex))) throw std::runtime_error("no such page");
            DecodeTiffDirectory(tif, result);
            break;
        }
        case FileKind::kJpeg: {
            const std::vector<unsigned char> bytes = ReadWholeFile(job.path);
            DecodeJpeg(bytes.data(), bytes.size(), result);
            break;
        }
        case FileKind::kPng: DecodePng(job.path, result); break;
        case FileKind::kPdf: DecodePdfPage(files.Pdf(job.path), job.pageIndex, result); break;
    }
}

// Lists pages in input order, which becomes the output order. TIFF and PDF files are opened here
// just to count pages and closed again.
std::vector<PageJob> ListPages(const std::vector<std::string>& paths) {
    std::vector<PageJob> jobs;
    for (const std::string& path : paths) {
        const FileKind kind = KindOf(path);
        int pages = 1;
        if (kind == FileKind::kTiff) {
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            if (tif == nullptr) throw std::runtime_error(path + ": cannot open TIFF");
            pages = TIFFNumberOfDirectories(tif);
            TIFFClose(tif);
        } else if (kind == FileKind::kPdf) {
            pages = static_cast<int>(OpenPdf(path)->pages.size());
        }
        for (int page = 0; page < pages; ++page) jobs.push_back({path, kind, page});
    }
    return jobs;
}

// Respects a restricted process: bound to 4 of 16 CPUs it returns 4. If the mask cannot be read,
// it falls back to 1.
int CpusOfThisProcess() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

void QuietTiffWarning(const char*, const char*, va_list) {}

}  // namespace

// Lists all pages, lets the workers fill one result per page, then prints in input order. Usage
// errors return 2, failed listing or decoding 1.
int main(int argc, char** argv) {
    int workers = CpusOfThisProcess();
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            // Text that is not a number becomes 0 and is caught by the usage check below.
            workers = std::atoi(argv[++i]);
        } else {
            paths.emplace_back(argv[i]);
        }
    }
    if (paths.empty() || workers < 1) {
        std::fprintf(stderr, "usage: decode_only [--jobs N] FILE...\n");
        return 2;
    }
    // The handler is global to libtiff, so it is set before the first file is opened. Errors are
    // still printed.
    TIFFSetWarningHandler(QuietTiffWarning);

    std::vector<PageJob> jobs;
    try {
        jobs = ListPages(paths);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "decode_only: %s\n", e.what());
        return 1;
    }
    // Sized in full before any thread starts, so each worker writes to its own element without a
    // lock and nothing moves.
    std::vector<PageResult> results(jobs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        WorkerFiles files;
        // The atomic increment gives each index to exactly one worker. With 3 pages and 2 workers,
        // 0 to 2 are handed out, and 3 and 4 end the two loops.
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            try {
                DecodePage(jobs[i], files, results[i]);
            } catch (const std::exception& e) {
                // Keeps the failure with its page so the worker can go on; an exception leaving a
                // thread would terminate the program.
                results[i].error = e.what();
            }
        }
    };
    if (static_cast<std::size_t>(workers) > jobs.size()) workers = static_cast<int>(jobs.size());
    std::vector<std::thread> pool;
    // Starts at 1 because the main thread is a worker too, through the direct call that follows.
    for (int i = 1; i < workers; ++i) pool.emplace_back(work);
    work();
    // All threads must have finished before results is read below.
    for (std::thread& thread : pool) thread.join();

    int status = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const PageResult& r = results[i];
        if (!r.error.empty()) {
            std::fprintf(stderr, "decode_only: %s: page %d: %s\n", jobs[i].path.c_str(), jobs[i].pageIndex + 1,
                         r.error.c_str());
            status = 1;
            continue;
        }
        std::printf("%s\t%d\t%ux%u\t%llu\n", jobs[i].path.c_str(), jobs[i].pageIndex + 1, r.width, r.height,
                    static_cast<unsigned long long>(r.byteSum));
    }
    return status;
}
