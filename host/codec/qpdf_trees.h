// The trees of a PDF file, walked without recursion and bounded in depth
// and nodes (PdfLimits) before qpdf, whose walk of the page tree recurses
// once per level, or the host walks them: a file's tree deeper or larger
// than its bounds is refused with the tree named.
//
//   BoundedPages      the page tree checked by an iterative walk, then qpdf's list of its pages
//   OutlineItems      the outline's items in document order, each with its parent and depth
//   NameTreeLeaves    a name tree's names and values, in order
//   NumberTreeLeaves  a number tree's numbers and values, in order
//
// Every walk counts each node each time it reaches it, so a tree whose
// nodes share kids (which qpdf copies page by page) is bounded too. Nodes
// reached again on their own path (a loop) are not followed: qpdf reports
// the loop of a page tree itself; the other walks leave the loop out. All
// may throw qpdf's exceptions on a damaged object (run them inside RunQpdf).
#pragma once

#include "host/codec/qpdf_structure.h"
#include "host/page/status.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace blankpage::codec {

// The pages of qpdf's document (read by ReadBoundedPdf), in order, once an
// iterative walk of its page tree found it within limits.treeDepth levels
// and limits.treeNodes nodes: QPDFPageDocumentHelper::getAllPages. An Input
// failure ("the PDF file's page tree is nested deeper than 256 levels")
// otherwise; nothing of qpdf's recursion runs then.
page::Result<std::vector<QPDFPageObjectHelper>> BoundedPages(QPDF& qpdf, const PdfLimits& limits);

struct OutlineItem {
    QPDFObjectHandle item;  // the outline item's dictionary
    std::size_t parent;     // the index of its parent in the list; kNoParent at the top level
    std::uint32_t depth;    // 1 at the top level
    static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
};

// The items of the document's outline (the catalog's /Outlines, followed
// by /First and /Next), parents before their kids, siblings in order; empty
// when there is none. An Input failure beyond the limits.
page::Result<std::vector<OutlineItem>> OutlineItems(QPDF& qpdf, const PdfLimits& limits);

// The leaves of the name tree at root (/Names arrays under /Kids), in the
// tree's order, each name as UTF-8 (QPDFObjectHandle::getUTF8Value); keys
// that are not strings are left out. what names the tree in a failure
// ("the PDF file's name tree of destinations ...").
page::Result<std::vector<std::pair<std::string, QPDFObjectHandle>>> NameTreeLeaves(QPDFObjectHandle root,
                                                                                   const PdfLimits& limits,
                                                                                   const std::string& what);

// The leaves of the number tree at root (/Nums arrays under /Kids), as
// NameTreeLeaves; keys that are not integers are left out.
page::Result<std::vector<std::pair<long long, QPDFObjectHandle>>> NumberTreeLeaves(QPDFObjectHandle root,
                                                                                   const PdfLimits& limits,
                                                                                   const std::string& what);

}  // namespace blankpage::codec
