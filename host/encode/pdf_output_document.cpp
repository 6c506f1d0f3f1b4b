// PdfOutputDocument over qpdf: image pages are made in the output at once
// (their image data set aside in a spool file until Write); input pages are
// copied (qpdf's foreign-object copy, stream data as stored) without their
// links and article beads, which wait until Write, when the set of pages
// written from each input is known, so that links, outline items and named
// destinations to pages left out are dropped before anything refers to
// them.
//
// The file keeps one order of objects whenever its pages came: image pages'
// objects first, then the copies, each in page order (qpdf numbers the
// objects of an object stream in the order they were made). So input pages
// are copied as they come only while no image page has come; the first
// image page starts the output again, and from then on input pages are
// copied at Write, their objects read when added.
#include "host/encode/pdf_output_document.h"

#include "host/codec/qpdf_adapter.h"
#include "host/codec/qpdf_structure.h"
#include "host/codec/qpdf_trees.h"
#include "host/encode/pdf_document_parts.h"
#include "host/encode/pdf_file_source.h"
#include "host/encode/pdf_object_copy.h"
#include "host/encode/pdf_record_image.h"
#include "host/system/host_system.h"
#include "host/system/streaming_file.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace blankpage::encode {

namespace {

// The image data of record pages, kept in an anonymous temporary file
// (std::tmpfile: gone when closed, or when the process ends however it
// ends) from the time a page is added until Finish writes it, so that a
// long run's memory does not grow with its pages. qpdf reads each stream's
// bytes back, as stored, while it writes the output.
class Spool final : public QPDFObjectHandle::StreamDataProvider, public std::enable_shared_from_this<Spool> {
public:
    Spool() = default;
    ~Spool() override {
        if (file_ != nullptr) std::fclose(file_);
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Moves the data of image (an indirect stream of the output, its
    // filters undone by nobody: the bytes as stored) into the spool.
    // Without a temporary file the data simply stays in memory.
    void Take(QPDFObjectHandle image) {
        if (file_ == nullptr && !failed_) {
            file_ = std::tmpfile();
            failed_ = file_ == nullptr;
        }
        if (file_ == nullptr) return;
        const std::shared_ptr<Buffer> data = image.getRawStreamData();
        if (std::fseek(file_, 0, SEEK_END) != 0) return;
        const long offset = std::ftell(file_);
        if (offset < 0 || std::fwrite(data->getBuffer(), 1, data->getSize(), file_) != data->getSize()) return;
        places_[image.getObjGen()] = Place{static_cast<std::uint64_t>(offset), data->getSize()};
        QPDFObjectHandle dict = image.getDict();
        image.replaceStreamData(shared_from_this(), dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
    }

    // qpdf's StreamDataProvider has no way but an exception to say that the
    // data cannot be had; RunQpdf around the write takes it.
    void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
        const auto place = places_.find(og);
        if (place == places_.end()) throw std::runtime_error("an image of a page is missing from the spool");
        if (std::fflush(file_) != 0 || std::fseek(file_, static_cast<long>(place->second.offset), SEEK_SET) != 0)
            throw std::runtime_error("the spool of page images cannot be read back");
        std::vector<unsigned char> block(1 << 20);
        for (std::uint64_t left = place->second.size; left > 0;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            if (std::fread(block.data(), 1, want, file_) != want)
                throw std::runtime_error("the spool of page images cannot be read back");
            pipeline->write(block.data(), want);
            left -= want;
        }
        pipeline->finish();
    }

private:
    struct Place {
        std::uint64_t offset, size;
    };

    std::FILE* file_ = nullptr;
    bool failed_ = false;
    std::map<QPDFObjGen, Place> places_;
};

struct Source {
    std::string path;
    std::unique_ptr<QPDF> qpdf;
    std::vector<QPDFObjectHandle> pages;
    std::set<std::uint32_t> kept;
    std::map<QPDFObjGen, std::uint32_t> indexOf;          // page object -> 0-based index
    std::map<std::uint32_t, QPDFObjectHandle> ownAnnots;  // kept page -> its /Annots, taken off it (or null)
    std::map<std::uint32_t, QPDFObjectHandle> annots;     // kept page -> the annotations that stay, set aside
    std::map<std::string, std::string> renamed;           // named destination -> its name in the output
};

struct Entry {
    int source = -1;              // index into sources, or -1 for a record page
    std::uint32_t index = 0;      // the source page
    QPDFObjectHandle recordPage;  // a page made in the output
    bool inTree = false;          // in the output's page tree (an input page: copied)
    std::string colourSpace;      // a record page's image's
};

// Reads (parses and keeps in memory) the objects of page that a copy of it
// takes, without the stream data: its resources, content streams and
// annotations, but neither its parent nor other pages, which a copy does not
// take either. A copy at Write then reads nothing from the file but the
// stream data. Objects that cannot be read are left for the copy to meet.
void ReadPageObjects(QPDFObjectHandle page) {
    constexpr std::size_t kMostObjects = 100000;  // a page's share of a document, at most
    std::vector<QPDFObjectHandle> pending{page};
    std::set<QPDFObjGen> seen;
    for (bool top = true; !pending.empty() && seen.size() < kMostObjects; top = false) {
        QPDFObjectHandle object = pending.back();
        pending.pop_back();
        if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
        if (object.isStream()) object = object.getDict();
        if (object.isDictionary()) {
            if (!top && (object.isDictionaryOfType("/Page") || object.isDictionaryOfType("/Pages") ||
                         object.isDictionaryOfType("/Catalog")))
                continue;
            for (const std::string& key : object.getKeys())
                if (!(top && key == "/Parent")) pending.push_back(object.getKey(key));
        } else if (object.isArray()) {
            for (QPDFObjectHandle item : object.getArrayAsVector()) pending.push_back(item);
        }
    }
}

// The colour space an image page's dictionary entries name.
std::string ColourSpaceOf(const std::string& entries) {
    for (const char* space : {"/DeviceRGB", "/DeviceCMYK", "/DeviceGray"})
        if (entries.find(space) != std::string::npos) return space;
    return {};
}

// name with the first "+N" suffix that taken does not hold.
std::string FreeName(const std::string& name, const std::set<std::string>& taken) {
    std::string free = name;
    for (int suffix = 1; taken.count(free) != 0; ++suffix) free = name + "+" + std::to_string(suffix);
    return free;
}

}  // namespace

struct PdfOutputDocument::State {
    PdfOutputSettings settings;
    std::shared_ptr<Spool> spool;
    std::unique_ptr<QPDF> out;
    bool copyAtOnce = true;  // no image page yet: input pages are copied as they come
    std::vector<Source> sources;
    std::map<std::string, std::vector<int>> sourcesByPath;  // the opens of each input, in order
    std::vector<Entry> entries;
    std::map<std::pair<int, QPDFObjGen>, QPDFObjectHandle> copied;  // (source, page) -> output page
    std::vector<std::string> leftOut;                               // LeftOut()
    DocumentParts parts;                                            // made at Write

    // The output page for a destination in source s, or null when it leads
    // to no written page.
    QPDFObjectHandle Written(int s, QPDFObjectHandle dest) {
        QPDFObjectHandle page = DestinationPage(dest);
        if (page.isNull()) return page;
        auto found = copied.find({s, page.getObjGen()});
        return found == copied.end() ? QPDFObjectHandle::newNull() : found->second;
    }

    // The destination of a link or outline item: /Dest or a GoTo action's /D,
    // named ones resolved; null when it has none.
    static QPDFObjectHandle TargetOf(QPDF& qpdf, QPDFObjectHandle item) {
        QPDFObjectHandle dest = item.getKey("/Dest");
        QPDFObjectHandle action = item.getKey("/A");
        if (dest.isNull() && action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
            dest = action.getKey("/D");
        return ResolvedDestination(qpdf, dest);
    }

    // A new, empty output.
    void NewOutput() {
        out = codec::NewQpdf();
        out->emptyPDF();
    }
    page::Status AddPdfPage(const std::string& sourcePath, std::uint32_t pageIndex);
    void AddImagePage(RecordImage& image);
    page::Status Write(int& fd, const std::string& fileName);
    page::Status WriteFile(int& fd, const std::string& fileName, const WriterChoices& choices, bool pdfA1);
    void AddToTree(Entry& entry);
    void DropLinksToLeftOutPages(int s);
    void CopyNames(int s, std::set<std::string>& taken, QPDFObjectHandle nameArray, QPDFObjectHandle destsDict);
    void FollowRenames(int s);
    bool PruneFields(int s);
    void CopyAnnotations();
    void CopyOutline(int s, QPDFOutlineObjectHelper& item, QPDFObjectHandle parent);
};

// Appends entry's page to the page tree: a record page as made, an input
// page copied.
void PdfOutputDocument::State::AddToTree(Entry& entry) {
    QPDFPageDocumentHelper pages(*out);
    if (entry.source < 0) {
        pages.addPage(QPDFPageObjectHelper(entry.recordPage), false);
    } else {
        QPDFObjectHandle from = sources[static_cast<std::size_t>(entry.source)].pages[entry.index];
        pages.addPage(QPDFPageObjectHelper(from), false);
        copied[{entry.source, from.getObjGen()}] = out->getAllPages().back();
    }
    entry.inTree = true;
}

void PdfOutputDocument::State::DropLinksToLeftOutPages(int s) {
    Source& source = sources[static_cast<std::size_t>(s)];
    for (std::uint32_t index : source.kept) {
        QPDFObjectHandle annots = source.ownAnnots[index];
        if (!annots.isArray()) continue;
        QPDFObjectHandle kept = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle annot : annots.getArrayAsVector()) {
            if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Link")) {
                QPDFObjectHandle target = DestinationPage(TargetOf(*source.qpdf, annot));
                const bool toPage = !target.isNull();
                auto at = toPage ? source.indexOf.find(target.getObjGen()) : source.indexOf.end();
                if (toPage && (at == source.indexOf.end() || source.kept.count(at->second) == 0)) continue;
            }
            kept.appendItem(annot);
        }
        if (kept.getArrayNItems() > 0) source.annots[index] = source.qpdf->makeIndirectObject(kept);
    }
}

// The named destinations of source s that lead to written pages, into the
// output's name tree leaf (nameArray) and /Dests dictionary; a name an
// earlier input took gets the first free "+N" (source.renamed).
void PdfOutputDocument::State::CopyNames(int s, std::set<std::string>& taken, QPDFObjectHandle nameArray,
                                         QPDFObjectHandle destsDict) {
    Source& source = sources[static_cast<std::size_t>(s)];
    QPDFObjectHandle root = source.qpdf->getRoot();
    QPDFObjectHandle tree = root.getKeyIfDict("/Names").getKeyIfDict("/Dests");
    std::set<std::string> own;  // a tree lists a name once; a malformed one is read so
    if (tree.isDictionary()) {
        for (const auto& [name, dest] : QPDFNameTreeObjectHelper(tree, *source.qpdf).getAsMap()) {
            QPDFObjectHandle page = Written(s, ResolvedDestination(*source.qpdf, dest));
            if (page.isNull() || !own.insert(name).second) continue;
            const std::string free = FreeName(name, taken);
            taken.insert(free);
            if (free != name) source.renamed["(" + name] = free;
            nameArray.appendItem(QPDFObjectHandle::newUnicodeString(free));
            nameArray.appendItem(RebuiltDestination(*out, ResolvedDestination(*source.qpdf, dest), page));
        }
    }
    QPDFObjectHandle dests = root.getKey("/Dests");
    if (dests.isDictionary()) {
        for (const std::string& key : dests.getKeys()) {
            QPDFObjectHandle dest = ResolvedDestination(*source.qpdf, dests.getKey(key));
            QPDFObjectHandle page = Written(s, dest);
            if (page.isNull()) continue;
            std::string free = key;
            for (int suffix = 1; destsDict.hasKey(free); ++suffix) free = key + "+" + std::to_string(suffix);
            if (free != key) source.renamed[key] = free;
            destsDict.replaceKey(free, RebuiltDestination(*out, dest, page));
        }
    }
}

// The links of source s's written pages that name a renamed destination
// follow it (in the input's objects, which are copied after).
void PdfOutputDocument::State::FollowRenames(int s) {
    Source& source = sources[static_cast<std::size_t>(s)];
    if (source.renamed.empty()) return;
    // A string names a destination of the name tree ("(" + name), a name one of /Dests.
    auto renamedOf = [&source](QPDFObjectHandle dest) {
        const std::string key = dest.isString() ? "(" + dest.getUTF8Value() : dest.isName() ? dest.getName() : "";
        const auto found = key.empty() ? source.renamed.end() : source.renamed.find(key);
        if (found == source.renamed.end()) return QPDFObjectHandle::newNull();
        return dest.isString() ? QPDFObjectHandle::newUnicodeString(found->second)
                               : QPDFObjectHandle::newName(found->second);
    };
    std::set<QPDFObjGen> actionsDone;
    for (auto& [index, annots] : source.annots) {
        for (QPDFObjectHandle annot : annots.getArrayAsVector()) {
            if (!annot.isDictionary() || !annot.getKey("/Subtype").isNameAndEquals("/Link")) continue;
            QPDFObjectHandle renamed = renamedOf(annot.getKey("/Dest"));
            if (!renamed.isNull()) annot.replaceKey("/Dest", renamed);
            QPDFObjectHandle action = annot.getKey("/A");
            if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/GoTo")) continue;
            if (action.isIndirect() && !actionsDone.insert(action.getObjGen()).second) continue;
            renamed = renamedOf(action.getKey("/D"));
            if (!renamed.isNull()) action.replaceKey("/D", renamed);
        }
    }
}

// Prunes source s's form, in the input, to the widgets that stay on its
// written pages: a field with none goes, a parent loses the kids that
// went. True when some field stays.
bool PdfOutputDocument::State::PruneFields(int s) {
    Source& source = sources[static_cast<std::size_t>(s)];
    QPDFObjectHandle form = source.qpdf->getRoot().getKey("/AcroForm");
    if (!form.isDictionary() || !form.getKey("/Fields").isArray()) return false;
    std::set<QPDFObjGen> staying;
    for (auto& [index, annots] : source.annots)
        for (QPDFObjectHandle annot : annots.getArrayAsVector())
            if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Widget"))
                staying.insert(annot.getObjGen());
    if (staying.empty()) return false;
    std::set<QPDFObjGen> seen;
    std::function<bool(QPDFObjectHandle, int)> stays = [&](QPDFObjectHandle field, int depth) {
        if (!field.isDictionary() || depth > 100 || (field.isIndirect() && !seen.insert(field.getObjGen()).second))
            return false;
        QPDFObjectHandle kids = field.getKey("/Kids");
        if (!kids.isArray()) return staying.count(field.getObjGen()) != 0;
        QPDFObjectHandle kept = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle kid : kids.getArrayAsVector())
            if (stays(kid, depth + 1)) kept.appendItem(kid);
        if (kept.getArrayNItems() != kids.getArrayNItems()) field.replaceKey("/Kids", kept);
        return kept.getArrayNItems() > 0;
    };
    QPDFObjectHandle fields = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle field : form.getKey("/Fields").getArrayAsVector())
        if (stays(field, 0)) fields.appendItem(field);
    form.replaceKey("/Fields", fields);
    return fields.getArrayNItems() > 0;
}

// The annotations that stay on each written page, copied: through qpdf's
// form helper for an input whose form keeps fields (its fields come with
// their widgets, renamed where an earlier input's clash), else as they are.
void PdfOutputDocument::State::CopyAnnotations() {
    std::unique_ptr<QPDFAcroFormDocumentHelper> outForm;
    std::vector<std::unique_ptr<QPDFAcroFormDocumentHelper>> forms(sources.size());
    std::map<QPDFObjGen, QPDFObjectHandle> finalOf;  // the form helper's first copy -> the annotation on the page
    std::vector<QPDFObjectHandle> viaForm;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Source& source = sources[i];
        if (!PruneFields(static_cast<int>(i))) continue;
        // The first form's defaults become the output's, so that its fields inherit them as before.
        QPDFObjectHandle from = source.qpdf->getRoot().getKey("/AcroForm");
        if (outForm == nullptr) {
            QPDFObjectHandle made = out->makeIndirectObject(QPDFObjectHandle::newDictionary());
            for (const char* key : {"/DA", "/Q"})
                if (from.getKey(key).isString() || from.getKey(key).isInteger())
                    made.replaceKey(key, Plain(*out, from.getKey(key)));
            out->getRoot().replaceKey("/AcroForm", made);
            outForm = std::make_unique<QPDFAcroFormDocumentHelper>(*out);
        }
        for (auto& [index, annots] : source.annots) source.pages[index].replaceKey("/Annots", annots);
        forms[i] = std::make_unique<QPDFAcroFormDocumentHelper>(*source.qpdf);
    }
    for (const Entry& entry : entries) {
        if (entry.source < 0) continue;
        Source& source = sources[static_cast<std::size_t>(entry.source)];
        PartsSource& part = parts.sources[static_cast<std::size_t>(entry.source)];
        auto annots = source.annots.find(entry.index);
        if (annots == source.annots.end()) continue;
        QPDFObjectHandle page = copied[{entry.source, source.pages[entry.index].getObjGen()}];
        std::vector<QPDFObjectHandle> inputs = annots->second.getArrayAsVector();
        if (forms[static_cast<std::size_t>(entry.source)] != nullptr) {
            outForm->fixCopiedAnnotations(page, source.pages[entry.index],
                                          *forms[static_cast<std::size_t>(entry.source)]);
        } else {
            page.replaceKey("/Annots", out->copyForeignObject(annots->second));
        }
        std::vector<QPDFObjectHandle> made = page.getKey("/Annots").getArrayAsVector();
        if (made.size() != inputs.size()) continue;  // a stream in /Annots, left out by the helper
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (!inputs[i].isIndirect()) continue;
            part.annotations[inputs[i].getObjGen()] = made[i];
            part.annotationPage[inputs[i].getObjGen()] = page;
            if (forms[static_cast<std::size_t>(entry.source)] != nullptr) {
                finalOf[out->copyForeignObject(inputs[i]).getObjGen()] = made[i];
                viaForm.push_back(made[i]);
            }
        }
    }
    // The form helper copies each annotation twice, the copy on the page
    // last: references between annotations (a note's pop-up, a reply) move
    // to the copies on the pages.
    for (QPDFObjectHandle annot : viaForm) {
        for (const char* key : {"/Popup", "/IRT", "/Parent"}) {
            if (std::string(key) == "/Parent" && !annot.getKey("/Subtype").isNameAndEquals("/Popup")) continue;
            QPDFObjectHandle target = annot.getKey(key);
            if (!target.isIndirect()) continue;
            const auto found = finalOf.find(target.getObjGen());
            if (found != finalOf.end()) annot.replaceKey(key, found->second);
        }
    }
}

void PdfOutputDocument::State::CopyOutline(int s, QPDFOutlineObjectHelper& item, QPDFObjectHandle parent) {
    QPDFObjectHandle from = item.getObjectHandle();
    QPDFObjectHandle made = out->makeIndirectObject(QPDFObjectHandle::newDictionary());
    QPDFObjectHandle dest = TargetOf(*sources[static_cast<std::size_t>(s)].qpdf, from);
    const bool leadsToPage = !DestinationPage(dest).isNull();
    QPDFObjectHandle page = Written(s, dest);
    std::vector<QPDFOutlineObjectHelper> kids = item.getKids();
    // Kids first: an item whose page is gone stays only for the kids kept under it.
    made.replaceKey("/Parent", parent);
    for (QPDFOutlineObjectHelper& kid : kids) CopyOutline(s, kid, made);
    const bool hasKids = made.getKey("/First").isDictionary();
    if (leadsToPage && page.isNull() && !hasKids) return;  // leads only to pages left out
    if (!page.isNull()) made.replaceKey("/Dest", RebuiltDestination(*out, dest, page));
    QPDFObjectHandle action = from.getKey("/A");
    if (!leadsToPage && action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI"))
        made.replaceKey("/A", Plain(*out, action));
    QPDFObjectHandle title = from.getKey("/Title");
    made.replaceKey("/Title", title.isString() ? Plain(*out, title) : QPDFObjectHandle::newString(""));
    for (const char* key : {"/C", "/F"})
        if (!from.getKey(key).isNull() && !from.getKey(key).isIndirect())
            made.replaceKey(key, Plain(*out, from.getKey(key)));
    int count = 0;
    for (QPDFObjectHandle kid = made.getKey("/First"); kid.isDictionary(); kid = kid.getKey("/Next")) ++count;
    if (count > 0) made.replaceKey("/Count", QPDFObjectHandle::newInteger(item.getCount() < 0 ? -count : count));
    QPDFObjectHandle last = parent.getKey("/Last");
    if (last.isDictionary()) {
        last.replaceKey("/Next", made);
        made.replaceKey("/Prev", last);
    } else {
        parent.replaceKey("/First", made);
    }
    parent.replaceKey("/Last", made);
}

PdfOutputDocument::PdfOutputDocument(PdfOutputSettings settings) : state_(std::make_unique<State>()) {
    state_->settings = std::move(settings);
    state_->spool = std::make_shared<Spool>();
    state_->NewOutput();
}

PdfOutputDocument::~PdfOutputDocument() = default;

// AddPdfPage's work; throws qpdf's exceptions.
page::Status PdfOutputDocument::State::AddPdfPage(const std::string& sourcePath, std::uint32_t pageIndex) {
    State& s = *this;
    // A page given again (the same file named twice) comes from another
    // open of the file, so that each copy is an object of its own.
    int chosen = -1;
    for (int index : s.sourcesByPath[sourcePath]) {
        Source& source = s.sources[static_cast<std::size_t>(index)];
        if (source.kept.count(pageIndex) == 0) {
            chosen = index;
            break;
        }
    }
    if (chosen < 0) {
        Source source;
        source.path = sourcePath;
        source.qpdf = codec::NewQpdf();
        // Bounded as the reader bounds it, read through the source that
        // keeps few descriptors open.
        system::FileIdentity identity;
        const std::uint64_t fileBytes = system::IdentityOf(sourcePath, &identity) ? identity.sizeBytes : 0;
        const codec::PdfLimits bounds = codec::PdfLimitsFor(fileBytes, s.settings.maxMemoryBytes);
        page::Status read =
            codec::ReadBoundedPdf(*source.qpdf, sourcePath, bounds, s.settings.password, OpenPdfFileSource(sourcePath));
        if (!read.ok()) return read;
        page::Result<std::vector<QPDFPageObjectHelper>> pages = codec::BoundedPages(*source.qpdf, bounds);
        if (!pages.ok()) return std::move(pages).status();
        for (QPDFPageObjectHelper& page : pages.value()) source.pages.push_back(page.getObjectHandle());
        for (std::size_t i = 0; i < source.pages.size(); ++i)
            source.indexOf[source.pages[i].getObjGen()] = static_cast<std::uint32_t>(i);
        if (pageIndex >= source.pages.size())
            return OutputError("the PDF file has no page " + std::to_string(pageIndex + 1));
        chosen = static_cast<int>(s.sources.size());
        s.sources.push_back(std::move(source));
        s.sourcesByPath[sourcePath].push_back(chosen);
    }
    Source& source = s.sources[static_cast<std::size_t>(chosen)];
    if (pageIndex >= source.pages.size())
        return OutputError("the PDF file has no page " + std::to_string(pageIndex + 1));
    source.kept.insert(pageIndex);
    s.entries.push_back(Entry{chosen, pageIndex, QPDFObjectHandle::newNull(), false, ""});
    // Links and article beads wait for Write: a link copied before its
    // target page would lose its target, and beads lead to other pages'
    // beads.
    QPDFObjectHandle page = source.pages[pageIndex];
    page.removeKey("/B");
    source.ownAnnots[pageIndex] = page.getKey("/Annots");
    page.removeKey("/Annots");
    if (s.copyAtOnce) {
        s.AddToTree(s.entries.back());
        return {};
    }
    // What a copy does first, once for the file; then the page's objects.
    // When they cannot be read, the copy at Write meets the same objects
    // and says what is wrong.
    codec::RunQpdf([&] {
        source.qpdf->pushInheritedAttributesToPage();
        ReadPageObjects(page);
    });
    return {};
}

page::Status PdfOutputDocument::AddPdfPage(const std::string& sourcePath, std::uint32_t pageIndex) {
    page::Status added;
    const codec::QpdfOutcome outcome = codec::RunQpdf([&] { added = state_->AddPdfPage(sourcePath, pageIndex); });
    if (outcome.Succeeded()) return added;
    return OutputError(outcome.failure == codec::QpdfFailure::Password
                           ? "the PDF file is encrypted and needs a password"
                           : "not a readable PDF file: " + outcome.detail);
}

// AddImagePage's work; throws qpdf's exceptions.
void PdfOutputDocument::State::AddImagePage(RecordImage& image) {
    State& s = *this;
    if (s.copyAtOnce) {
        // Image pages' objects come before the copies: start again, and
        // copy the input pages at Write from now on.
        s.copyAtOnce = false;
        bool anyCopied = false;
        for (Entry& entry : s.entries) {
            anyCopied = anyCopied || entry.inTree;
            entry.inTree = false;
        }
        if (anyCopied) {
            s.copied.clear();
            s.NewOutput();
        }
    }
    QPDFObjectHandle made = MakeRecordPage(*s.out, image);
    image.data.clear();
    image.data.shrink_to_fit();
    s.spool->Take(made.getKey("/Resources").getKey("/XObject").getKey("/Im0"));
    s.entries.push_back(Entry{-1, 0, made, false, ColourSpaceOf(image.entries)});
}

page::Status PdfOutputDocument::AddImagePage(RecordImage& image) {
    const codec::QpdfOutcome outcome = codec::RunQpdf([&] { state_->AddImagePage(image); });
    if (outcome.Succeeded()) return {};
    return OutputError("cannot encode the page: " + outcome.what);
}

// Write's work once there are pages; throws qpdf's exceptions.
page::Status PdfOutputDocument::State::Write(int& fd, const std::string& fileName) {
    State& s = *this;
    for (std::size_t i = 0; i < s.sources.size(); ++i) s.DropLinksToLeftOutPages(static_cast<int>(i));
    for (Entry& entry : s.entries)
        if (!entry.inTree) s.AddToTree(entry);
    // What the parts are copied from: each open of an input, its pages written.
    s.parts = DocumentParts{};
    s.parts.out = s.out.get();
    std::set<std::string> pathsSeen;
    for (Source& source : s.sources) {
        PartsSource part;
        part.path = source.path;
        part.qpdf = source.qpdf.get();
        part.pages = source.pages;
        part.firstOfItsFile = pathsSeen.insert(source.path).second;
        s.parts.sources.push_back(std::move(part));
    }
    for (const Entry& entry : s.entries) {
        OutputPageOrigin origin;
        origin.source = entry.source;
        origin.index = entry.index;
        origin.colourSpace = entry.colourSpace;
        if (entry.source < 0) {
            origin.page = entry.recordPage;
        } else {
            Source& source = s.sources[static_cast<std::size_t>(entry.source)];
            origin.page = s.copied[{entry.source, source.pages[entry.index].getObjGen()}];
            s.parts.sources[static_cast<std::size_t>(entry.source)].written[entry.index] = origin.page;
        }
        s.parts.pages.push_back(origin);
    }
    // Names before annotations: a link whose destination is renamed follows it.
    QPDFObjectHandle root = s.out->getRoot();
    QPDFObjectHandle nameArray = QPDFObjectHandle::newArray();
    QPDFObjectHandle destsDict = QPDFObjectHandle::newDictionary();
    std::set<std::string> namesTaken;
    for (std::size_t i = 0; i < s.sources.size(); ++i) {
        s.CopyNames(static_cast<int>(i), namesTaken, nameArray, destsDict);
        s.FollowRenames(static_cast<int>(i));
    }
    s.CopyAnnotations();
    QPDFObjectHandle outlines =
        s.out->makeIndirectObject(QPDFObjectHandle::parse(s.out.get(), "<< /Type /Outlines >>"));
    bool infoDone = false;
    for (std::size_t i = 0; i < s.sources.size(); ++i) {
        Source& source = s.sources[i];
        QPDFObjectHandle info = source.qpdf->getTrailer().getKey("/Info");
        if (!infoDone && info.isDictionary()) {
            // Document information holds text, dates and names only.
            QPDFObjectHandle copy = s.out->makeIndirectObject(QPDFObjectHandle::newDictionary());
            for (const std::string& key : info.getKeys())
                if (!info.getKey(key).isIndirect()) copy.replaceKey(key, Plain(*s.out, info.getKey(key)));
            s.out->getTrailer().replaceKey("/Info", copy);
        }
        infoDone = infoDone || info.isDictionary();
        for (QPDFOutlineObjectHelper& item : QPDFOutlineDocumentHelper(*source.qpdf).getTopLevelOutlines())
            s.CopyOutline(static_cast<int>(i), item, outlines);
    }
    const WriterChoices choices = ChooseWriting(s.parts);
    CopyCatalogParts(s.parts, choices.version, choices.encryptionFrom != nullptr);
    CopyStructureTree(s.parts);
    if (nameArray.getArrayNItems() > 0) {
        // A name tree's leaf keeps its names sorted.
        std::vector<std::pair<std::string, QPDFObjectHandle>> sorted;
        for (int i = 0; i + 1 < nameArray.getArrayNItems(); i += 2)
            sorted.emplace_back(nameArray.getArrayItem(i).getStringValue(), nameArray.getArrayItem(i + 1));
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QPDFObjectHandle leaf = QPDFObjectHandle::newArray();
        for (auto& [name, dest] : sorted) {
            leaf.appendItem(QPDFObjectHandle::newString(name));
            leaf.appendItem(dest);
        }
        QPDFObjectHandle tree = s.out->makeIndirectObject(QPDFObjectHandle::newDictionary());
        tree.replaceKey("/Names", leaf);
        QPDFObjectHandle names = root.getKey("/Names");
        if (!names.isDictionary()) names = root.replaceKeyAndGetNew("/Names", QPDFObjectHandle::newDictionary());
        names.replaceKey("/Dests", tree);
    }
    if (!destsDict.getKeys().empty()) root.replaceKey("/Dests", s.out->makeIndirectObject(destsDict));
    if (outlines.getKey("/First").isDictionary()) {
        int count = 0;
        for (QPDFObjectHandle kid = outlines.getKey("/First"); kid.isDictionary(); kid = kid.getKey("/Next")) ++count;
        outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
        root.replaceKey("/Outlines", outlines);
    }
    s.leftOut = s.parts.notes;
    return s.WriteFile(fd, fileName, choices, KeepsPdfA1(*s.out));
}

// The file written to fd (the stream's once it is made, fd then -1) as
// fileName: every stream as stored, in the version and encryption chosen;
// throws qpdf's exceptions.
page::Status PdfOutputDocument::State::WriteFile(int& fd, const std::string& fileName, const WriterChoices& choices,
                                                 bool pdfA1) {
    State& s = *this;
    // The file is written on a thread of its own where the system has
    // one (system::StreamingFile) while qpdf goes on, else through
    // a stream of our own; either way over the descriptor given and named
    // as qpdf would open it itself (the name is part of the file's /ID).
    // qpdf does not look at what closing its own stream returns, so a full
    // device could pass unseen: the stream is ours, and its end is checked
    // here.
    std::unique_ptr<system::StreamingFile> streaming;
    std::FILE* plain = nullptr;
    const int given = fd;
    fd = -1;  // the stream's from here on
    if (system::StreamingFile::kAvailable) {
        page::Result<std::unique_ptr<system::StreamingFile>> created = system::StreamingFile::Create(given);
        if (!created.ok()) return std::move(created).status().Prefixed("cannot write the PDF file: ");
        streaming = std::move(created).value();
    } else {
        plain = system::StreamOfDescriptor(given, "wb");
        if (plain == nullptr) return OutputError(std::string("cannot write the PDF file: ") + std::strerror(errno));
    }
    try {
        QPDFWriter writer(*s.out);
        writer.setOutputFile(fileName.c_str(), streaming != nullptr ? streaming->Stream() : plain, false);
        // The input's encryption: its algorithm, permissions and passwords.
        if (choices.encryptionFrom != nullptr) writer.copyEncryptionParameters(*choices.encryptionFrom);
        // Every stream as stored: nothing decoded, nothing compressed again.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        // PDF/A-1 allows no object streams.
        writer.setObjectStreamMode(pdfA1 ? qpdf_o_disable : qpdf_o_generate);
        writer.setMinimumPDFVersion(choices.version);
        if (s.settings.linearize) writer.setLinearization(true);
        writer.write();
    } catch (...) {
        if (plain != nullptr) std::fclose(plain);
        throw;
    }
    if (streaming != nullptr) {
        page::Status closed = streaming->Close();
        if (!closed.ok()) return std::move(closed).Prefixed("cannot write the PDF file: ");
    }
    if (plain != nullptr) {
        const bool flushed = std::fflush(plain) == 0 && std::ferror(plain) == 0;
        const int flushError = errno;
        const bool closed = std::fclose(plain) == 0;
        if (!flushed || !closed)
            return OutputError(std::string("cannot write the PDF file: ") +
                               std::strerror(flushed ? errno : flushError));
    }
    return {};
}

page::Status PdfOutputDocument::Write(int fd, const std::string& name) {
    State& s = *state_;
    page::Status written = OutputError("no page to write");
    if (!s.entries.empty()) {
        const codec::QpdfOutcome outcome = codec::RunQpdf([&] { written = s.Write(fd, name); });
        if (!outcome.Succeeded()) written = OutputError("cannot write the PDF file: " + outcome.detail);
    }
    if (fd >= 0) system::CloseDescriptor(fd);  // not handed to a stream
    return written;
}

page::Status PdfOutputDocument::Write(const std::string& path) {
    if (state_->entries.empty()) return OutputError("no page to write");
    page::Result<int> fd = system::CreateOwnFile(path);
    if (!fd.ok()) return std::move(fd).status().Prefixed("cannot write the PDF file: ");
    return Write(fd.value(), path);
}

const std::vector<std::string>& PdfOutputDocument::LeftOut() const { return state_->leftOut; }

}  // namespace blankpage::encode
