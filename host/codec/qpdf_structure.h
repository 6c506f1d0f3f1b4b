// A PDF file opened by qpdf with its compressed structure bounded first:
// the cross-reference streams and the object streams a file's objects are
// read from are inflated (counted, not kept) before qpdf reads them, and a
// file whose structure inflates beyond its share of the memory limit is
// refused; the trees qpdf or the host walks are bounded in qpdf_trees.h.
//
//   PdfLimits        the bounds one file is read under: its structure's bytes, its trees' depth and nodes
//   PdfLimitsFor     those bounds for a file of a size, under a memory limit
//   ReadBoundedPdf   QPDF::processFile (or processInputSource) with the structure checked before and after
//
// qpdf inflates a whole cross-reference stream while it opens the file, and
// a whole object stream the first time it needs one of the objects stored
// in it, each into one buffer of its full size, with no limit of its own
// (qpdf 11). So: before the open, the cross-reference sections are followed
// from startxref as qpdf follows them and every cross-reference stream is
// piped through a counting pipeline; after it, every object stream of
// qpdf's cross-reference table is, through qpdf's own stream (decrypted if
// the file is encrypted), once its dictionary is known to lead to no other
// object stream. A file that would make qpdf read an object stream before
// these checks see it (an encryption dictionary stored in one, an object
// stream's length stored in one, both of which the format forbids) is
// refused as well.
#pragma once

#include "host/page/status.h"

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>

#include <cstdint>
#include <memory>
#include <string>

namespace blankpage::codec {

// How deep any tree of a PDF file (the page tree, the outline, a name tree)
// may be nested. Real files stay below 10 levels (a balanced page tree of a
// million pages is 6 deep); qpdf walks the page tree by recursion, which
// 30,000 levels take past an 8 MiB stack.
constexpr std::uint32_t kMostPdfTreeDepth = 256;

struct PdfLimits {
    // What the cross-reference streams and the object streams of the file
    // may inflate to, together: a sixteenth of the memory limit, at least
    // 1 MiB. qpdf keeps what it parses from them, many times their size: a
    // file of 100,000 empty pages stores 7.5 MiB of objects in object
    // streams, and qpdf takes 260 MB to list its pages.
    std::uint64_t structureBytes = 0;
    // Nodes a walk of one tree of the file may visit: 64 Ki, and one more
    // for every 4 bytes of the file (the densest page tree qpdf writes, of
    // empty pages in object streams, takes 9 bytes a page).
    std::uint64_t treeNodes = 0;
    std::uint32_t treeDepth = kMostPdfTreeDepth;
    std::uint64_t memoryLimitBytes = 0;  // the memory limit the bounds come from, for messages
};

// The bounds of a file of fileBytes under memoryLimitBytes (--max-memory).
PdfLimits PdfLimitsFor(std::uint64_t fileBytes, std::uint64_t memoryLimitBytes);

// Reads the PDF file at path into qpdf (a document made by NewQpdf, not yet
// read) with the empty password: QPDF::processFile, or
// processInputSource(source) when source is given (it must read the same
// bytes as path). Before it, the file's cross-reference streams are
// inflated under limits.structureBytes; after it, its object streams, under
// what is left of them. Returns an Input failure in the user's words when
// the file's structure goes beyond its bounds ("the PDF file's object
// streams inflate to more than 16.0 MiB, ..."), ok otherwise; throws qpdf's
// exceptions when qpdf cannot read the file (run it inside RunQpdf).
// password: the user or owner password of an encrypted file ("" tries the
// empty user password only).
page::Status ReadBoundedPdf(QPDF& qpdf, const std::string& path, const PdfLimits& limits,
                            const std::string& password = "", std::shared_ptr<InputSource> source = nullptr);

}  // namespace blankpage::codec
