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
#include "host/encode/pdf_file_source.h"
#include "host/encode/pdf_record_image.h"
#include "host/system/host_system.h"
#include "host/system/streaming_file.h"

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
};

struct Entry {
    int source = -1;              // index into sources, or -1 for a record page
    std::uint32_t index = 0;      // the source page
    QPDFObjectHandle recordPage;  // a page made in the output
    bool inTree = false;          // in the output's page tree (an input page: copied)
};

// The page a destination (an array, or a dictionary with /D) leads to, or null.
QPDFObjectHandle DestPage(QPDFObjectHandle dest) {
    if (dest.isDictionary()) dest = dest.getKey("/D");
    if (!dest.isArray() || dest.getArrayNItems() < 1) return QPDFObjectHandle::newNull();
    QPDFObjectHandle page = dest.getArrayItem(0);
    return page.isDictionary() ? page : QPDFObjectHandle::newNull();
}

// A copy in out of a value without indirect references (names, numbers,
// strings and arrays of them).
QPDFObjectHandle Plain(QPDF& out, QPDFObjectHandle value) { return QPDFObjectHandle::parse(&out, value.unparse()); }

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

}  // namespace

struct PdfOutputDocument::State {
    std::shared_ptr<Spool> spool;
    std::unique_ptr<QPDF> out;
    bool copyAtOnce = true;  // no image page yet: input pages are copied as they come
    std::vector<Source> sources;
    std::map<std::string, std::vector<int>> sourcesByPath;  // the opens of each input, in order
    std::vector<Entry> entries;
    std::map<std::pair<int, QPDFObjGen>, QPDFObjectHandle> copied;  // (source, page) -> output page

    // The output page for a destination in source s, or null when it leads
    // to no written page.
    QPDFObjectHandle Written(int s, QPDFObjectHandle dest) {
        QPDFObjectHandle page = DestPage(dest);
        if (page.isNull()) return page;
        auto found = copied.find({s, page.getObjGen()});
        return found == copied.end() ? QPDFObjectHandle::newNull() : found->second;
    }

    // dest (array or dictionary with /D) rebuilt in out for page.
    QPDFObjectHandle Rebuilt(QPDFObjectHandle dest, QPDFObjectHandle page) {
        if (dest.isDictionary()) dest = dest.getKey("/D");
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        array.appendItem(page);
        for (int i = 1; i < dest.getArrayNItems(); ++i) array.appendItem(Plain(*out, dest.getArrayItem(i)));
        return array;
    }

    // The destination of a link or outline item: /Dest or a GoTo action's /D,
    // named ones resolved; null when it has none. A name tree whose names
    // are out of order (its producer did not sort them) defeats qpdf's
    // search; the tree is then read whole.
    static QPDFObjectHandle TargetOf(QPDF& qpdf, QPDFObjectHandle item) {
        QPDFObjectHandle dest = item.getKey("/Dest");
        QPDFObjectHandle action = item.getKey("/A");
        if (dest.isNull() && action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
            dest = action.getKey("/D");
        if (!dest.isName() && !dest.isString()) return dest;
        QPDFObjectHandle found = QPDFOutlineDocumentHelper(qpdf).resolveNamedDest(dest);
        QPDFObjectHandle tree = qpdf.getRoot().getKeyIfDict("/Names").getKeyIfDict("/Dests");
        if (found.isNull() && dest.isString() && tree.isDictionary()) {
            const auto all = QPDFNameTreeObjectHelper(tree, qpdf).getAsMap();
            const auto named = all.find(dest.getUTF8Value());
            if (named != all.end()) found = named->second;
        }
        return found;
    }

    // A new, empty output.
    void NewOutput() {
        out = codec::NewQpdf();
        out->emptyPDF();
    }
    page::Status AddPdfPage(const std::string& sourcePath, std::uint32_t pageIndex);
    void AddImagePage(RecordImage& image);
    page::Status Write(int& fd, const std::string& fileName);
    void AddToTree(Entry& entry);
    void DropLinksToLeftOutPages(int s);
    void CopyNames(int s, QPDFObjectHandle nameArray, QPDFObjectHandle destsDict);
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
                QPDFObjectHandle target = DestPage(TargetOf(*source.qpdf, annot));
                const bool toPage = !target.isNull();
                auto at = toPage ? source.indexOf.find(target.getObjGen()) : source.indexOf.end();
                if (toPage && (at == source.indexOf.end() || source.kept.count(at->second) == 0)) continue;
            }
            kept.appendItem(annot);
        }
        if (kept.getArrayNItems() > 0) source.annots[index] = source.qpdf->makeIndirectObject(kept);
    }
}

void PdfOutputDocument::State::CopyNames(int s, QPDFObjectHandle nameArray, QPDFObjectHandle destsDict) {
    Source& source = sources[static_cast<std::size_t>(s)];
    QPDFObjectHandle root = source.qpdf->getRoot();
    std::set<std::string> have;
    for (QPDFObjectHandle item : nameArray.getArrayAsVector())
        if (item.isString()) have.insert(item.getUTF8Value());
    QPDFObjectHandle tree = root.getKeyIfDict("/Names").getKeyIfDict("/Dests");
    if (tree.isDictionary()) {
        for (const auto& [name, dest] : QPDFNameTreeObjectHelper(tree, *source.qpdf).getAsMap()) {
            QPDFObjectHandle page = Written(s, dest);
            if (page.isNull() || !have.insert(name).second) continue;
            nameArray.appendItem(QPDFObjectHandle::newUnicodeString(name));
            nameArray.appendItem(Rebuilt(dest, page));
        }
    }
    QPDFObjectHandle dests = root.getKey("/Dests");
    if (dests.isDictionary()) {
        for (const std::string& key : dests.getKeys()) {
            QPDFObjectHandle dest = dests.getKey(key);
            QPDFObjectHandle page = Written(s, dest);
            if (page.isNull() || destsDict.hasKey(key)) continue;
            destsDict.replaceKey(key, Rebuilt(dest, page));
        }
    }
}

void PdfOutputDocument::State::CopyOutline(int s, QPDFOutlineObjectHelper& item, QPDFObjectHandle parent) {
    QPDFObjectHandle from = item.getObjectHandle();
    QPDFObjectHandle made = out->makeIndirectObject(QPDFObjectHandle::newDictionary());
    QPDFObjectHandle dest = TargetOf(*sources[static_cast<std::size_t>(s)].qpdf, from);
    const bool leadsToPage = !DestPage(dest).isNull();
    QPDFObjectHandle page = Written(s, dest);
    std::vector<QPDFOutlineObjectHelper> kids = item.getKids();
    // Kids first: an item whose page is gone stays only for the kids kept under it.
    made.replaceKey("/Parent", parent);
    for (QPDFOutlineObjectHelper& kid : kids) CopyOutline(s, kid, made);
    const bool hasKids = made.getKey("/First").isDictionary();
    if (leadsToPage && page.isNull() && !hasKids) return;  // leads only to pages left out
    if (!page.isNull()) made.replaceKey("/Dest", Rebuilt(dest, page));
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

PdfOutputDocument::PdfOutputDocument() : state_(std::make_unique<State>()) {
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
        source.qpdf->processInputSource(OpenPdfFileSource(sourcePath), "");
        source.pages = source.qpdf->getAllPages();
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
    s.entries.push_back(Entry{chosen, pageIndex, QPDFObjectHandle::newNull(), false});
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
    s.entries.push_back(Entry{-1, 0, made, false});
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
    for (const Entry& entry : s.entries) {
        if (entry.source < 0) continue;
        Source& source = s.sources[static_cast<std::size_t>(entry.source)];
        auto annots = source.annots.find(entry.index);
        if (annots == source.annots.end()) continue;
        s.copied[{entry.source, source.pages[entry.index].getObjGen()}].replaceKey("/Annots", s.out->copyForeignObject(
                                                                                                  annots->second));
    }
    QPDFObjectHandle root = s.out->getRoot();
    QPDFObjectHandle nameArray = QPDFObjectHandle::newArray();
    QPDFObjectHandle destsDict = QPDFObjectHandle::newDictionary();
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
        s.CopyNames(static_cast<int>(i), nameArray, destsDict);
        for (QPDFOutlineObjectHelper& item : QPDFOutlineDocumentHelper(*source.qpdf).getTopLevelOutlines())
            s.CopyOutline(static_cast<int>(i), item, outlines);
    }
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
        QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
        names.replaceKey("/Dests", tree);
        root.replaceKey("/Names", names);
    }
    if (!destsDict.getKeys().empty()) root.replaceKey("/Dests", s.out->makeIndirectObject(destsDict));
    if (outlines.getKey("/First").isDictionary()) {
        int count = 0;
        for (QPDFObjectHandle kid = outlines.getKey("/First"); kid.isDictionary(); kid = kid.getKey("/Next")) ++count;
        outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
        root.replaceKey("/Outlines", outlines);
    }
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
        // Every stream as stored: nothing decoded, nothing compressed again.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setObjectStreamMode(qpdf_o_generate);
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

}  // namespace blankpage::encode
