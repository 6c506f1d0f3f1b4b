// OpenScanFile: checks the path, reads the first bytes, and hands the file
// to the reader of its kind; KindOfFile, the same look at the first bytes.
#include "host/decode/scan_file.h"

#include "host/decode/page_record.h"
#include "host/decode/readers.h"
#include "host/decode/unsupported_kinds.h"
#include "host/system/host_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace blankpage::decode {

namespace {

// A PDF header may follow up to this many bytes of other data (mail and
// print-spool headers), as PDF readers accept.
constexpr std::size_t kMostBytesBeforePdfHeader = 1024;

bool IsPnmSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

page::ScanFileKind KindOf(const unsigned char* head, std::size_t length) {
    auto starts = [&](const char* magic, std::size_t size) {
        return length >= size && std::memcmp(head, magic, size) == 0;
    };
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
        return page::ScanFileKind::Tiff;
    if (starts("\x89PNG\r\n\x1a\n", 8)) return page::ScanFileKind::Png;
    if (starts("\xFF\xD8\xFF", 3)) return page::ScanFileKind::Jpeg;
    // The JP2 signature box, or a bare codestream's SOC and SIZ markers.
    if (starts("\x00\x00\x00\x0CjP  \x0D\x0A\x87\x0A", 12) || starts("\xFF\x4F\xFF\x51", 4))
        return page::ScanFileKind::Jpeg2000;
    // P1..P7 and the whitespace (or comment) after the magic number.
    if (length >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && (IsPnmSpace(head[2]) || head[2] == '#'))
        return page::ScanFileKind::Pnm;
    static const char kPdfHeader[] = "%PDF-";
    const std::size_t headerSize = sizeof kPdfHeader - 1;
    for (std::size_t at = 0; at + headerSize <= length && at <= kMostBytesBeforePdfHeader; ++at)
        if (std::memcmp(head + at, kPdfHeader, headerSize) == 0) return page::ScanFileKind::Pdf;
    return page::ScanFileKind::Unknown;
}

struct Head {
    unsigned char bytes[kMostBytesBeforePdfHeader + 5] = {};
    std::size_t length = 0;
};

// The first bytes of path into *head: ok, or why they cannot be read.
page::Status ReadHead(const std::string& path, Head* head) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return PageError(std::string("cannot open: ") + std::strerror(errno));
    head->length = std::fread(head->bytes, 1, sizeof head->bytes, file);
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) return PageError("cannot read the file");
    if (head->length == 0) return PageError("the file is empty");
    return {};
}

}  // namespace

OpenResult OpenScanFile(const std::string& path, const page::DecodeLimits& limits,
                        std::shared_ptr<const page::PageIndex> known, const std::string& shownName) {
    OpenResult result;
    if (system::PathExists(path) && !system::IsRegularFile(path)) {
        std::error_code failure;
        result.status = PageError(std::filesystem::is_directory(path, failure) ? "a folder, not a scan file"
                                                                               : "not a regular file");
        return result;
    }
    Head head;
    if (page::Status read = ReadHead(path, &head); !read.ok()) {
        result.status = std::move(read);
        return result;
    }
    const page::ScanFileKind kind = KindOf(head.bytes, head.length);
    switch (kind) {
        case page::ScanFileKind::Tiff: result = OpenTiffFile(path, limits, std::move(known)); break;
        case page::ScanFileKind::Png: result = OpenPngFile(path, limits); break;
        case page::ScanFileKind::Jpeg: result = OpenJpegFile(path, limits); break;
        case page::ScanFileKind::Pdf: result = OpenPdfFile(path, limits); break;
        case page::ScanFileKind::Pnm: result = OpenPnmFile(path, limits, std::move(known)); break;
        case page::ScanFileKind::Jpeg2000: result = OpenJpeg2000File(path, limits); break;
        case page::ScanFileKind::Unknown: {
            const std::string named =
                UnsupportedKindMessage(head.bytes, head.length, shownName.empty() ? path : shownName);
            result.status = PageError(!named.empty() ? named : "not a TIFF, PNG, JPEG, PNM, JPEG 2000 or PDF file");
            break;
        }
    }
    result.kind = kind;
    return result;
}

page::ScanFileKind KindOfFile(const std::string& path) {
    Head head;
    if (!ReadHead(path, &head).ok()) return page::ScanFileKind::Unknown;
    return KindOf(head.bytes, head.length);
}

}  // namespace blankpage::decode
