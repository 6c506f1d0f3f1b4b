// MakeRecordPage: the image stream, the content stream that paints it over
// the page, the page.
#include "host/encode/pdf_record_image.h"

#include <cstdio>

namespace blankpage::encode {

namespace {

// Fixed notation with four decimals, since PDF numbers have no exponent form.
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

}  // namespace

QPDFObjectHandle MakeRecordPage(QPDF& out, const RecordImage& image) {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&out);
    QPDFObjectHandle parsed =
        QPDFObjectHandle::parse(&out, "<< /Type /XObject /Subtype /Image " + image.entries + " >>");
    // Null stands for no parameters, so the stream gets no /DecodeParms.
    QPDFObjectHandle parms = image.decodeParms.empty() ? QPDFObjectHandle::newNull()
                                                       : QPDFObjectHandle::parse(&out, image.decodeParms);
    // The data is already encoded by image.filter, so it is stored without being compressed again.
    stream.replaceStreamData(image.data, QPDFObjectHandle::newName(image.filter), parms);
    // Merged key by key, so that the /Filter and /DecodeParms just set stay unless entries names
    // them too.
    for (const std::string& key : parsed.getKeys()) stream.getDict().replaceKey(key, parsed.getKey(key));

    const double dpi = image.resolution != 0 ? image.resolution : 300.0;
    // Pixels to points, 72 to the inch: 2480 pixels at 300 dpi give 595.2000.
    const std::string width = Number(image.width * 72.0 / dpi), height = Number(image.height * 72.0 / dpi);
    QPDFObjectHandle page = QPDFObjectHandle::parse(&out, "<< /Type /Page /MediaBox [0 0 " + width + " " + height +
                                                              "] /Resources << /XObject << >> >> >>");
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", out.makeIndirectObject(stream));
    // An image is painted into a unit square; cm stretches that to the MediaBox, without which it
    // would cover one point by one.
    page.replaceKey("/Contents", out.makeIndirectObject(QPDFObjectHandle::newStream(
                                     &out, "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n")));
    return out.makeIndirectObject(page);
}

}  // namespace blankpage::encode
