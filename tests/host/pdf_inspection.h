// Looking into the PDF files blankpage writes: a stream's stored bytes, a
// page's image, and qpdf's own check of the whole file.
//
//   RawStream         a stream's bytes as stored
//   PageImage         the image /Im0 of a page
//   QpdfCheckPasses   qpdf --check on a file
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <string>

// A stream's bytes as stored.
std::string RawStream(QPDFObjectHandle stream);
// The image /Im0 of a page's resources (null when it has none).
QPDFObjectHandle PageImage(QPDFObjectHandle page);
// Whether qpdf --check (Debian package qpdf) finds path sound.
bool QpdfCheckPasses(const std::string& path);
