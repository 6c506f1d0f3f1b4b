// OpenScanFile: checks the path, reads the first bytes, and hands the file
// to the reader of its kind.
#include "host/decode/scan_file.h"

#include "host/decode/page_record.h"
#include "host/decode/readers.h"
#include "host/system/host_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace blankpage::decode {

namespace {

// A PDF header may follow up to this many bytes of other data (mail and
// print-spool headers), as PDF readers accept.
constexpr std::size_t kMostBytesBeforePdfHeader = 1024;

page::ScanFileKind KindOf(const unsigned char* head, std::size_t length) {
    auto starts = [&](const char* magic, std::size_t size) {
        return length >= size && std::memcmp(head, magic, size) == 0;
    };
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
        return page::ScanFileKind::Tiff;
    if (starts("\x89PNG\r\n\x1a\n", 8)) return page::ScanFileKind::Png;
    if (starts("\xFF\xD8\xFF", 3)) return page::ScanFileKind::Jpeg;
    static const char kPdfHeader[] = "%PDF-";
    const std::size_t headerSize = sizeof kPdfHeader - 1;
    for (std::size_t at = 0; at + headerSize <= length && at <= kMostBytesBeforePdfHeader; ++at)
        if (std::memcmp(head + at, kPdfHeader, headerSize) == 0) return page::ScanFileKind::Pdf;
    return page::ScanFileKind::Unknown;
}

}  // namespace

OpenResult OpenScanFile(const std::string& path, const page::DecodeLimits& limits,
                        std::shared_ptr<const page::PageIndex> known) {
    OpenResult result;
    if (system::PathExists(path) && !system::IsRegularFile(path)) {
        result.status = PageError("not a regular file");
        return result;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        result.status = PageError(std::string("cannot open: ") + std::strerror(errno));
        return result;
    }
    unsigned char head[kMostBytesBeforePdfHeader + 5] = {};
    const std::size_t length = std::fread(head, 1, sizeof head, file);
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) {
        result.status = PageError("cannot read the file");
        return result;
    }
    if (length == 0) {
        result.status = PageError("the file is empty");
        return result;
    }
    const page::ScanFileKind kind = KindOf(head, length);
    switch (kind) {
        case page::ScanFileKind::Tiff: result = OpenTiffFile(path, limits, std::move(known)); break;
        case page::ScanFileKind::Png: result = OpenPngFile(path, limits); break;
        case page::ScanFileKind::Jpeg: result = OpenJpegFile(path, limits); break;
        case page::ScanFileKind::Pdf: result = OpenPdfFile(path, limits); break;
        case page::ScanFileKind::Unknown: result.status = PageError("not a TIFF, PNG, JPEG or PDF file"); break;
    }
    result.kind = kind;
    return result;
}

}  // namespace blankpage::decode
