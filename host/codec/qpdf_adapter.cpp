// The qpdf adapter: the one place documents are made, so that every one
// keeps its warnings, and qpdf's words for what went wrong.
#include "host/codec/qpdf_adapter.h"

namespace blankpage::codec {

std::string QpdfDetail(const QPDFExc& e) { return e.getMessageDetail().empty() ? e.what() : e.getMessageDetail(); }

std::unique_ptr<QPDF> NewQpdf() {
    auto qpdf = std::make_unique<QPDF>();
    qpdf->setSuppressWarnings(true);
    return qpdf;
}

}  // namespace blankpage::codec
