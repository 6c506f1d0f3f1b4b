// A page image (RecordImage) as a PDF page of its own, for PdfPageWriter.
//
//   MakeRecordPage   the page object, made in an output document
#pragma once

#include "host/encode/record_image.h"

#include <qpdf/QPDF.hh>

#include <string>

namespace blankpage::encode {

// A page of the image's size at its resolution (300 when 0) showing image,
// whose stream carries image.data as it is (filter and parameters as
// given). An indirect page object of out not yet in its page tree.
QPDFObjectHandle MakeRecordPage(QPDF& out, const RecordImage& image);

}  // namespace blankpage::encode
