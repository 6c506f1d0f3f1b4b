// PixelSourceName and RecordFormatName: the names of a page's pixel source
// and of a record's format, as reports and scripts give them.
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

}  // namespace blankpage::page
