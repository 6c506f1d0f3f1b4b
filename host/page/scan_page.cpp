// PixelSourceName, RecordFormatName and ScanFileKindName: the names of a
// page's pixel source, of a record's format and of a file's kind, as
// reports, scripts and messages give them.
#include "host/page/scan_page.h"

namespace blankpage::page {

const char* PixelSourceName(PixelSource source) { return source == PixelSource::Rendered ? "rendered" : "image"; }

const char* RecordFormatName(std::int32_t format) {
    switch (format) {
        case kFormatRgb: return "rgb";
        case kFormatGray: return "gray";
        case kFormatBlackWhite: return "black-white";
        case kFormatIndexed: return "indexed";
        default: return "other";
    }
}

const char* ScanFileKindName(ScanFileKind kind) {
    switch (kind) {
        case ScanFileKind::Tiff: return "TIFF";
        case ScanFileKind::Png: return "PNG";
        case ScanFileKind::Jpeg: return "JPEG";
        case ScanFileKind::Pdf: return "PDF";
        case ScanFileKind::Pnm: return "PNM";
        case ScanFileKind::Jpeg2000: return "JPEG 2000";
        case ScanFileKind::Unknown: break;
    }
    return "unknown";
}

}  // namespace blankpage::page
