// Looking into the PDF files blankpage writes: a stream's stored bytes, a
// page's image, the titles of the outline, and qpdf's own check of the
// whole file.
//
//   RawStream         a stream's bytes as stored
//   PageImage         the image /Im0 of a page
//   OutlineTitles     every outline item's title, under its parents'
//   QpdfCheckPasses   qpdf --check on a file
//   QpdfLinearizationPasses   qpdf --check-linearization on a file
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <string>

// A stream's bytes as stored.
std::string RawStream(QPDFObjectHandle stream);
// The image /Im0 of a page's resources (null when it has none).
QPDFObjectHandle PageImage(QPDFObjectHandle page);
// The title of every outline item of pdf, each after its parents' titles
// and a "/" for each ("Part/Three").
std::set<std::string> OutlineTitles(QPDF& pdf);
// Whether qpdf --check (Debian package qpdf) finds path sound.
bool QpdfCheckPasses(const std::string& path);
// Whether qpdf --check-linearization finds path linearized without error.
bool QpdfLinearizationPasses(const std::string& path);
