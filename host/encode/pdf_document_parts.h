// The parts of a PDF output beyond its pages, taken from its PDF inputs and
// pruned to the pages written: what PdfOutputDocument::Write adds once every
// page and annotation is in the output.
//
//   PartsSource          one open of an input PDF: its pages, and where those written went
//   DocumentParts        the output, its pages in order, and the notes of what it cannot keep
//   CopyCatalogParts     labels, XMP and output intents, attachments, layers, open action,
//                        viewer settings, language, the form's document-level entries
//   CopyStructureTree    the structure tree (tagged PDF), elements of pages left out pruned
//   WriterChoices        what the output's writing must keep: version, encryption, object streams
//
// Every part is copied with qpdf's foreign-object copy (QPDF::copyForeignObject),
// after the pages: a reference to a page that was written then leads to its
// copy, and one to a page left out becomes null (qpdf copies no page it was
// not asked to). What an output cannot keep is one note each, in the user's
// words ("the open action (it leads to in.pdf page 2, which is not in the
// output)"), for the run's summary.
#pragma once

#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace blankpage::encode {

struct PartsSource {
    std::string path;
    QPDF* qpdf = nullptr;
    std::vector<QPDFObjectHandle> pages;                    // the input's pages, in order
    std::map<std::uint32_t, QPDFObjectHandle> written;      // input page (0-based) -> its copy in the output
    std::map<QPDFObjGen, QPDFObjectHandle> annotations;     // input annotation -> its copy on an output page
    std::map<QPDFObjGen, QPDFObjectHandle> annotationPage;  // input annotation -> the output page it is on
    bool firstOfItsFile = true;                             // no earlier open of the same file is in the output
};

// One page of the output, in order.
struct OutputPageOrigin {
    int source = -1;          // index into DocumentParts::sources; -1: an image page
    std::uint32_t index = 0;  // the input page (0-based)
    QPDFObjectHandle page;    // the output page
    std::string colourSpace;  // an image page's: "/DeviceGray", "/DeviceRGB", "/DeviceCMYK"
};

struct DocumentParts {
    QPDF* out = nullptr;
    std::vector<PartsSource> sources;
    std::vector<OutputPageOrigin> pages;
    std::vector<std::string> notes;  // what the output cannot keep, one each
};

// Copies the document-level parts of the sources into the output's
// catalog: page labels (each page keeps its label; image pages, and pages
// of inputs without labels, are numbered as qpdf numbers them), the XMP
// metadata and output intents when the inputs agree on them (a PDF/A claim
// the output cannot keep is taken out of the XMP, and noted), the
// attachments (/EmbeddedFiles, /AF: once per file; a name taken already
// gets "+1"), the optional content (merged; the default visibility of each
// layer as in its input), the open action when it leads to a written page,
// /PageMode, /PageLayout, /ViewerPreferences, /Lang, /MarkInfo and
// document-level JavaScript of the first input, and the form's /DA, /Q and
// /SigFlags. Catalog entries it does not carry over are noted. version:
// the PDF version the output is written as (the highest of the inputs').
// Throws qpdf's exceptions.
void CopyCatalogParts(DocumentParts& parts, const PDFVersion& version, bool encrypted);

// Copies the structure trees of the sources into one, keeping the elements
// with content on written pages (marked content, annotations, XObjects) and
// those that never had any; every written page and annotation gets a new
// /StructParents or /StructParent key, and /ParentTree, /IDTree and
// /ParentTreeNextKey are made anew. Throws qpdf's exceptions.
void CopyStructureTree(DocumentParts& parts);

// What writing the output must keep of the inputs.
struct WriterChoices {
    PDFVersion version;              // the highest of the inputs'
    QPDF* encryptionFrom = nullptr;  // the one input whose encryption the output keeps, or null
    bool noObjectStreams = false;    // a PDF/A-1 claim is kept, which forbids them
};

// The version and encryption of the output of parts (before CopyCatalogParts,
// which is told the result). An input's encryption is kept when every page
// of the output comes from that one file; otherwise it is noted.
WriterChoices ChooseWriting(DocumentParts& parts);

// After CopyCatalogParts: whether the XMP kept claims PDF/A-1, which
// forbids object streams.
bool KeepsPdfA1(QPDF& out);

}  // namespace blankpage::encode
