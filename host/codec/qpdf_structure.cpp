// ReadBoundedPdf: the cross-reference sections followed from startxref as
// qpdf 11 follows them (QPDF::read_xref), every cross-reference stream
// inflated through a pipeline that decodes its entries on the way; then
// qpdf opens the file, and every object stream of its table is inflated
// through qpdf's own stream once its dictionary is safe to resolve. Objects
// are parsed here with qpdf's own tokenizer and parser, references left
// unresolved.
#include "host/codec/qpdf_structure.h"

#include "host/codec/qpdf_adapter.h"
#include "host/codec/qpdf_streams.h"
#include "host/page/memory_budget.h"

#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace blankpage::codec {

namespace {

constexpr std::uint64_t kLeastStructureBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kLeastTreeNodes = 65536;
// Cross-reference sections a file may chain (one per incremental update;
// files with a few hundred exist).
constexpr int kMostSections = 4096;
// References followed from an object stream's dictionary to what qpdf
// resolves for it (an indirect /Length, /DecodeParms...).
constexpr int kMostReferenceHops = 4;
// Values looked at in one such dictionary, its arrays and dictionaries.
constexpr int kMostDictionaryValues = 4096;

page::Status Refused(const std::string& why) { return page::Status(page::Failure::Input, "the PDF file " + why); }

// The end of a message about the structure's bound.
std::string OfTheLimit(const PdfLimits& limits) {
    return ", the most a file's structure may take under --max-memory " + page::MemoryText(limits.memoryLimitBytes);
}

// The file as qpdf reads it: offsets count from the %PDF- header, as qpdf's
// offset source does when something comes before it.
class FileReader {
public:
    explicit FileReader(const std::string& path) : input_(std::make_shared<FileInputSource>(path.c_str())) {
        char head[1024 + 16] = {};
        input_->seek(0, SEEK_SET);
        const std::size_t got = input_->read(head, sizeof head - 1);
        for (std::size_t at = 0; at < 1024 && at + 5 <= got; ++at)
            if (std::memcmp(head + at, "%PDF-", 5) == 0 && ValidVersion(head + at + 5)) {
                header_ = static_cast<qpdf_offset_t>(at);
                break;
            }
        input_->seek(0, SEEK_END);
        size_ = input_->tell() - header_;
    }

    std::shared_ptr<InputSource> Input() { return input_; }
    qpdf_offset_t Size() const { return size_; }
    void Seek(qpdf_offset_t offset) { input_->seek(header_ + offset, SEEK_SET); }
    qpdf_offset_t Tell() { return input_->tell() - header_; }
    QPDFTokenizer::Token Token(std::size_t mostLength = 0) {
        QPDFTokenizer tokenizer;
        return tokenizer.readToken(input_, "structure check", true, mostLength);
    }

private:
    // qpdf's test of the version after %PDF-: digits, a point, digits.
    static bool ValidVersion(const char* p) {
        if (!QUtil::is_digit(*p)) return false;
        while (QUtil::is_digit(*p)) ++p;
        return *p == '.' && QUtil::is_digit(p[1]);
    }

    std::shared_ptr<InputSource> input_;
    qpdf_offset_t header_ = 0;
    qpdf_offset_t size_ = 0;
};

// Finds qpdf's end of a stream whose length cannot be trusted: the first
// endstream or endobj token (QPDF::recoverStreamLength).
class EndFinder final : public InputSource::Finder {
public:
    explicit EndFinder(FileReader& file) : file_(file) {}
    bool check() override {
        const QPDFTokenizer::Token token = file_.Token(20);
        if (!token.isWord("endstream") && !token.isWord("endobj")) return false;
        file_.Input()->seek(file_.Input()->getLastOffset(), SEEK_SET);  // at the token, as qpdf leaves it
        return true;
    }

private:
    FileReader& file_;
};

struct ParsedObject {
    int number = 0, generation = 0;
    QPDFObjectHandle object;
    bool stream = false;
    qpdf_offset_t dataStart = 0;  // with stream: where its data begins
    qpdf_offset_t dataBytes = 0;  // with stream: its length as qpdf reads it
};

// The object "N G obj ..." at offset, parsed in context without resolving
// its references; with a stream after it, where its data is. False when
// there is no readable object there.
bool ParseObjectAt(FileReader& file, qpdf_offset_t offset, QPDF* context, ParsedObject* parsed) {
    if (offset < 0 || offset >= file.Size()) return false;
    file.Seek(offset);
    const QPDFTokenizer::Token number = file.Token(20), generation = file.Token(20), obj = file.Token(20);
    if (!number.isInteger() || !generation.isInteger() || !obj.isWord("obj")) return false;
    parsed->number = QUtil::string_to_int(number.getValue().c_str());
    parsed->generation = QUtil::string_to_int(generation.getValue().c_str());
    try {
        QPDFTokenizer tokenizer;
        bool empty = false;
        parsed->object = QPDFObjectHandle::parse(file.Input(), "structure check", tokenizer, empty, nullptr, context);
        if (empty) return false;
    } catch (const std::exception&) {
        return false;
    }
    const qpdf_offset_t after = file.Tell();
    if (!parsed->object.isDictionary() || !file.Token(20).isWord("stream")) {
        file.Seek(after);
        return true;
    }
    // After "stream": a newline, CR LF, or a CR alone; other white space is skipped (QPDF::readStream).
    for (;;) {
        char c = 0;
        if (file.Input()->read(&c, 1) == 0) break;
        if (c == '\n') break;
        if (c == '\r') {
            if (file.Input()->read(&c, 1) != 0 && c != '\n') file.Input()->unreadCh(c);
            break;
        }
        if (!QUtil::is_space(c)) {
            file.Input()->unreadCh(c);
            break;
        }
    }
    parsed->stream = true;
    parsed->dataStart = file.Tell();
    QPDFObjectHandle length = parsed->object.getKey("/Length");
    // Not resolved: a reference is left to qpdf, whose length is then recovered as below.
    if (!length.isIndirect() && length.isInteger() && length.getIntValue() >= 0 &&
        length.getIntValue() <= file.Size() - parsed->dataStart) {
        file.Seek(parsed->dataStart + length.getIntValue());
        if (file.Token(20).isWord("endstream")) {
            parsed->dataBytes = length.getIntValue();
            return true;
        }
    }
    EndFinder finder(file);
    file.Seek(parsed->dataStart);
    const qpdf_offset_t start = file.Input()->tell();
    parsed->dataBytes = file.Input()->findFirst("end", start, 0, finder) ? file.Input()->tell() - start : 0;
    return true;
}

// A stream's data as the file stores it, for a scratch stream that undoes
// its filters without the document: read a piece at a time.
class FileRange final : public QPDFObjectHandle::StreamDataProvider {
public:
    FileRange(FileReader& file, qpdf_offset_t start, qpdf_offset_t bytes) : file_(file), start_(start), bytes_(bytes) {}
    void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
        char piece[65536];
        file_.Seek(start_);
        for (qpdf_offset_t left = bytes_; left > 0;) {
            const std::size_t got =
                file_.Input()->read(piece, static_cast<std::size_t>(std::min<qpdf_offset_t>(left, sizeof piece)));
            if (got == 0) break;
            pipeline->write(reinterpret_cast<unsigned char*>(piece), got);
            left -= static_cast<qpdf_offset_t>(got);
        }
        pipeline->finish();
    }

private:
    FileReader& file_;
    qpdf_offset_t start_, bytes_;
};

// What the newest cross-reference section says of one object (the first
// section to name it wins, as in qpdf's table).
enum class EntryKind { Unknown, Free, InFile, InObjectStream };

// The entries of a cross-reference stream, decoded as they are inflated,
// within the structure's bound; watches one object's entry.
class XrefEntries final : public BoundedPipeline {
public:
    XrefEntries(std::uint64_t mostBytes, std::array<int, 3> widths, std::vector<long long> index, int watched,
                EntryKind* watchedKind)
        : BoundedPipeline("cross-reference stream", mostBytes),
          widths_(widths),
          index_(std::move(index)),
          watched_(watched),
          watchedKind_(watchedKind) {
        entryBytes_ = static_cast<std::size_t>(widths[0] + widths[1] + widths[2]);
    }

private:
    void Take(unsigned char const* data, std::size_t length) override {
        if (watched_ <= 0 || *watchedKind_ != EntryKind::Unknown) return;
        for (std::size_t i = 0; i < length; ++i) {
            entry_.push_back(data[i]);
            if (entry_.size() < entryBytes_) continue;
            Entry();
            entry_.clear();
        }
    }

    void Entry() {
        // The object this entry is of: the next number of /Index's ranges.
        while (range_ + 1 < index_.size() && inRange_ >= index_[range_ + 1]) {
            range_ += 2;
            inRange_ = 0;
        }
        if (range_ + 1 >= index_.size()) return;
        const long long object = index_[range_] + inRange_++;
        if (object != watched_) return;
        long long type = widths_[0] == 0 ? 1 : 0;
        for (int i = 0; i < widths_[0]; ++i) type = type << 8 | entry_[static_cast<std::size_t>(i)];
        *watchedKind_ = type == 0 ? EntryKind::Free : type == 2 ? EntryKind::InObjectStream : EntryKind::InFile;
    }

    std::array<int, 3> widths_;
    std::vector<long long> index_;  // pairs: first object, count
    int watched_;
    EntryKind* watchedKind_;
    std::size_t entryBytes_ = 0;
    std::vector<unsigned char> entry_;
    std::size_t range_ = 0;
    long long inRange_ = 0;
};

// Follows the cross-reference sections from startxref, inflating every
// cross-reference stream under the structure's bound.
class SectionWalk {
public:
    SectionWalk(FileReader& file, const PdfLimits& limits) : file_(file), limits_(limits), scratch_(NewQpdf()) {
        scratch_->emptyPDF();
    }

    page::Status Run() {
        qpdf_offset_t offset = StartXref();
        std::set<qpdf_offset_t> visited;
        for (int sections = 0; offset > 0; ++sections) {
            if (sections == kMostSections)
                return Refused("chains more than " + std::to_string(kMostSections) + " cross-reference sections");
            visited.insert(offset);
            qpdf_offset_t next = 0;
            bool readable = false;
            page::Status checked = IsTable(offset) ? Table(offset, &next, &readable) : Stream(offset, &next, &readable);
            if (!checked.ok()) return checked;
            // Where qpdf stops, reading the table again from the objects: it reads no other stream.
            if (!readable || visited.count(next) != 0) break;
            offset = next;
        }
        if (encryptObject_ > 0 && encryptKind_ == EntryKind::InObjectStream)
            return Refused("keeps its encryption dictionary in an object stream, which the format forbids");
        return {};
    }

    std::uint64_t InflatedBytes() const { return inflated_; }

private:
    // The offset after the last "startxref" of the file's last 1054 bytes.
    qpdf_offset_t StartXref() {
        const qpdf_offset_t from = std::max<qpdf_offset_t>(0, file_.Size() - 1054);
        std::string tail(static_cast<std::size_t>(file_.Size() - from), '\0');
        file_.Seek(from);
        tail.resize(file_.Input()->read(&tail[0], tail.size()));
        for (std::size_t at = tail.rfind("startxref"); at != std::string::npos;
             at = at == 0 ? std::string::npos : tail.rfind("startxref", at - 1)) {
            file_.Seek(from + static_cast<qpdf_offset_t>(at));
            if (!file_.Token(20).isWord("startxref")) continue;
            const QPDFTokenizer::Token number = file_.Token(30);
            if (number.isInteger()) return QUtil::string_to_ll(number.getValue().c_str());
        }
        return 0;
    }

    // Whether offset begins (after white space) with the keyword xref.
    bool IsTable(qpdf_offset_t offset) {
        file_.Seek(offset);
        char c = ' ';
        while (file_.Input()->read(&c, 1) == 1 && QUtil::is_space(c)) {
        }
        char word[5] = {c, 0, 0, 0, 0};
        file_.Input()->read(word + 1, 4);
        return std::memcmp(word, "xref", 4) == 0 && QUtil::is_space(word[4]);
    }

    // Reads one entry line of a cross-reference table as qpdf does (a line
    // of at most 30 characters); its type ('n' or 'f') into *type when asked.
    // False when it is no entry (qpdf stops there).
    bool TableEntry(char* type) {
        const std::string entry = file_.Input()->readLine(30);
        long long place = 0;
        int generation = 0;
        char kind = 0;
        if (std::sscanf(entry.c_str(), "%lld %d %c", &place, &generation, &kind) != 3 || (kind != 'n' && kind != 'f'))
            return false;
        if (type != nullptr) *type = kind;
        return true;
    }

    // A cross-reference table (QPDF::read_xrefTable): its entry of the
    // watched object, its trailer, and the stream it names (/XRefStm).
    // Where qpdf finds the table unreadable it stops reading sections.
    page::Status Table(qpdf_offset_t offset, qpdf_offset_t* next, bool* readable) {
        file_.Seek(offset);
        char c = ' ';
        while (file_.Input()->read(&c, 1) == 1 && QUtil::is_space(c)) {
        }
        file_.Seek(file_.Tell() + 3);  // past "xref"
        while (file_.Input()->read(&c, 1) == 1 && QUtil::is_space(c)) {
        }
        file_.Seek(file_.Tell() - 1);
        // The subsections: their first object, their count, where their entries begin.
        std::vector<std::array<long long, 3>> subsections;
        for (;;) {
            // "first count" (and the white space after it), then the entries.
            const qpdf_offset_t lineStart = file_.Tell();
            char line[51] = {};
            file_.Input()->read(line, 50);
            long long first = 0, count = 0;
            int used = 0;
            if (std::sscanf(line, "%lld %lld %n", &first, &count, &used) < 2 || used == 0 || first < 0 || count < 0)
                return {};
            file_.Seek(lineStart + used);
            subsections.push_back({first, count, static_cast<long long>(file_.Tell())});
            for (long long object = first; object < first + count; ++object)
                if (!TableEntry(nullptr)) return {};
            const qpdf_offset_t after = file_.Tell();
            if (file_.Token(20).isWord("trailer")) break;
            file_.Seek(after);
        }
        QPDFObjectHandle trailer;
        try {
            QPDFTokenizer tokenizer;
            bool empty = false;
            trailer = QPDFObjectHandle::parse(file_.Input(), "trailer", tokenizer, empty, nullptr, scratch_.get());
        } catch (const std::exception&) {
            return {};
        }
        if (!trailer.isDictionary()) return {};
        Trailer(trailer);  // the watched object is known from the first trailer on
        bool freeHere = false;
        for (const auto& [first, count, entries] : subsections) {
            if (encryptKind_ != EntryKind::Unknown || encryptObject_ < first || encryptObject_ >= first + count)
                continue;
            const qpdf_offset_t resume = file_.Tell();
            file_.Seek(entries);
            for (long long object = first; object < encryptObject_; ++object) TableEntry(nullptr);
            char type = 0;
            TableEntry(&type);
            if (type == 'n') encryptKind_ = EntryKind::InFile;
            freeHere = freeHere || type == 'f';
            file_.Seek(resume);
        }
        QPDFObjectHandle stream = trailer.getKey("/XRefStm");
        if (stream.isInteger()) {
            qpdf_offset_t ignored = 0;
            bool streamReadable = false;
            page::Status checked = Stream(stream.getIntValue(), &ignored, &streamReadable);
            if (!checked.ok() || !streamReadable) return checked;
        }
        // A free entry counts once the section's stream had its say.
        if (freeHere && encryptKind_ == EntryKind::Unknown) encryptKind_ = EntryKind::Free;
        QPDFObjectHandle prev = trailer.getKey("/Prev");
        if (!prev.isNull() && !prev.isInteger()) return {};
        *next = prev.isInteger() ? prev.getIntValue() : 0;
        *readable = true;
        return {};
    }

    // The first trailer is the file's: the object its /Encrypt names is watched.
    void Trailer(QPDFObjectHandle trailer) {
        if (trailerSeen_) return;
        trailerSeen_ = true;
        QPDFObjectHandle encrypt = trailer.getKey("/Encrypt");
        if (encrypt.isIndirect()) encryptObject_ = encrypt.getObjectID();
    }

    // Whether value holds an indirect reference (in its arrays and dictionaries).
    static bool HoldsReference(QPDFObjectHandle value, int depth = 0) {
        if (value.isIndirect()) return true;
        if (depth > 8) return true;
        if (value.isArray()) {
            for (QPDFObjectHandle item : value.getArrayAsVector())
                if (HoldsReference(item, depth + 1)) return true;
        } else if (value.isDictionary()) {
            for (const std::string& key : value.getKeys())
                if (HoldsReference(value.getKey(key), depth + 1)) return true;
        }
        return false;
    }

    // A cross-reference stream (QPDF::read_xrefStream, processXRefStream).
    page::Status Stream(qpdf_offset_t offset, qpdf_offset_t* next, bool* readable) {
        ParsedObject parsed;
        if (!ParseObjectAt(file_, offset, scratch_.get(), &parsed) || !parsed.stream) return {};
        QPDFObjectHandle dict = parsed.object;
        if (!dict.getKey("/Type").isNameAndEquals("/XRef")) return {};
        Trailer(dict);
        // qpdf resolves these while it reads the stream; once a stream has
        // put objects into object streams, a reference could make it
        // inflate one unchecked.
        if (streamSeen_)
            for (const char* key : {"/Type", "/W", "/Index", "/Size", "/Prev", "/Length", "/Filter", "/DecodeParms"})
                if (HoldsReference(dict.getKey(key)))
                    return Refused("has a cross-reference stream at offset " + std::to_string(offset) + " whose " +
                                   std::string(key + 1) + " is a reference, which the format forbids");
        streamSeen_ = true;
        QPDFObjectHandle w = dict.getKey("/W"), index = dict.getKey("/Index");
        if (!w.isArray() || w.getArrayNItems() < 3 || !dict.getKey("/Size").isInteger() ||
            (!index.isArray() && !index.isNull()))
            return {};  // qpdf refuses the stream before reading its data
        std::array<int, 3> widths{};
        for (int i = 0; i < 3; ++i) {
            QPDFObjectHandle width = w.getArrayItem(i);
            if (!width.isInteger() || width.getIntValue() < 0 || width.getIntValue() > 8) return {};
            widths[static_cast<std::size_t>(i)] = static_cast<int>(width.getIntValue());
        }
        if (widths[0] + widths[1] + widths[2] == 0) return {};
        std::vector<long long> ranges;
        if (index.isArray()) {
            for (QPDFObjectHandle item : index.getArrayAsVector()) {
                if (!item.isInteger()) return {};
                ranges.push_back(item.getIntValue());
            }
            if (ranges.size() < 2 || ranges.size() % 2 != 0) return {};
        } else {
            ranges = {0, dict.getKey("/Size").getIntValue()};
        }
        QPDFObjectHandle data = QPDFObjectHandle::newStream(scratch_.get());
        QPDFObjectHandle filter = dict.getKey("/Filter"), parms = dict.getKey("/DecodeParms");
        data.replaceStreamData(std::make_shared<FileRange>(file_, parsed.dataStart, parsed.dataBytes),
                               filter.isIndirect() ? QPDFObjectHandle::newNull() : filter,
                               parms.isIndirect() ? QPDFObjectHandle::newNull() : parms);
        XrefEntries entries(limits_.structureBytes - inflated_, widths, std::move(ranges), encryptObject_,
                            &encryptKind_);
        const PipeOutcome outcome = PipeBounded(data, entries);
        inflated_ += entries.Bytes();
        if (outcome == PipeOutcome::Over)
            return Refused("has cross-reference streams that inflate to more than " +
                           page::MemoryText(limits_.structureBytes) + OfTheLimit(limits_));
        QPDFObjectHandle prev = dict.getKey("/Prev");
        if (!prev.isNull() && !prev.isInteger()) return {};
        *next = prev.isInteger() ? prev.getIntValue() : 0;
        *readable = outcome == PipeOutcome::Whole;
        return {};
    }

    FileReader& file_;
    const PdfLimits& limits_;
    std::unique_ptr<QPDF> scratch_;  // the context of what is parsed here; its streams undo the filters
    std::uint64_t inflated_ = 0;
    bool trailerSeen_ = false, streamSeen_ = false;
    int encryptObject_ = 0;  // the object the file's /Encrypt names, 0 when none
    EntryKind encryptKind_ = EntryKind::Unknown;
};

// The object streams of qpdf's table, each inflated through qpdf's stream.
class ObjectStreamCheck {
public:
    ObjectStreamCheck(QPDF& qpdf, FileReader& file, const PdfLimits& limits, std::uint64_t inflated)
        : qpdf_(qpdf), file_(file), limits_(limits), inflated_(inflated), table_(qpdf.getXRefTable()) {}

    page::Status Run() {
        std::set<int> streams;
        for (const auto& [object, entry] : table_)
            if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
        for (const int number : streams) {
            const std::string name = "object stream " + std::to_string(number);
            const auto found = table_.find(QPDFObjGen(number, 0));
            if (found == table_.end() || found->second.getType() != 1)
                return Refused("puts objects in " + name + ", which its cross-reference table does not place");
            ParsedObject parsed;
            if (!ParseObjectAt(file_, found->second.getOffset(), &qpdf_, &parsed) || parsed.number != number ||
                parsed.generation != 0 || !parsed.stream)
                return Refused("has no " + name + " where its cross-reference table places it");
            // What qpdf resolves to read the stream must lead to no other object stream.
            int values = 0;
            for (const char* key : {"/Length", "/Filter", "/DecodeParms", "/Type", "/N", "/First"})
                if (!ResolvesInPlace(parsed.object.getKey(key), 0, &values))
                    return Refused("takes the " + std::string(key + 1) + " of its " + name +
                                   " from an object stream, or from too far");
            QPDFObjectHandle stream = qpdf_.getObject(number, 0);  // reads its dictionary and length
            if (!stream.isStream()) continue;                      // qpdf says so if it is needed
            KeptBytes counted(0, limits_.structureBytes - std::min(inflated_, limits_.structureBytes));
            const PipeOutcome outcome = PipeBounded(stream, counted);
            inflated_ += counted.Bytes();
            if (outcome == PipeOutcome::Over)
                return Refused("has object streams that inflate to more than " +
                               page::MemoryText(limits_.structureBytes) + OfTheLimit(limits_));
        }
        return {};
    }

private:
    // Whether qpdf can resolve value without inflating an object stream:
    // every reference in it leads to an object stored in the file itself,
    // no stream, whose own references do the same (a few hops at most).
    bool ResolvesInPlace(QPDFObjectHandle value, int hops, int* values) {
        if (++*values > kMostDictionaryValues) return false;
        if (value.isIndirect()) {
            const auto found = table_.find(value.getObjGen());
            if (found == table_.end()) return true;  // qpdf reads it as null
            if (found->second.getType() != 1 || hops == kMostReferenceHops) return false;
            ParsedObject parsed;
            if (!ParseObjectAt(file_, found->second.getOffset(), &qpdf_, &parsed)) return true;  // qpdf: null
            return !parsed.stream && ResolvesInPlace(parsed.object, hops + 1, values);
        }
        if (value.isArray()) {
            for (int i = 0; i < value.getArrayNItems(); ++i)
                if (!ResolvesInPlace(value.getArrayItem(i), hops, values)) return false;
        } else if (value.isDictionary()) {
            for (const std::string& key : value.getKeys())
                if (!ResolvesInPlace(value.getKey(key), hops, values)) return false;
        }
        return true;
    }

    QPDF& qpdf_;
    FileReader& file_;
    const PdfLimits& limits_;
    std::uint64_t inflated_;
    std::map<QPDFObjGen, QPDFXRefEntry> table_;
};

}  // namespace

PdfLimits PdfLimitsFor(std::uint64_t fileBytes, std::uint64_t memoryLimitBytes) {
    PdfLimits limits;
    limits.structureBytes = std::max(kLeastStructureBytes, memoryLimitBytes / 16);
    limits.treeNodes = page::AddBytes(kLeastTreeNodes, fileBytes / 4);
    limits.memoryLimitBytes = memoryLimitBytes;
    return limits;
}

page::Status ReadBoundedPdf(QPDF& qpdf, const std::string& path, const PdfLimits& limits, const std::string& password,
                            std::shared_ptr<InputSource> source) {
    std::uint64_t inflated = 0;
    {
        FileReader file(path);
        SectionWalk walk(file, limits);
        page::Status walked = walk.Run();
        if (!walked.ok()) return walked;
        inflated = walk.InflatedBytes();
    }
    if (source != nullptr)
        qpdf.processInputSource(std::move(source), password.c_str());
    else
        qpdf.processFile(path.c_str(), password.c_str());
    FileReader file(path);
    return ObjectStreamCheck(qpdf, file, limits, inflated).Run();
}

}  // namespace blankpage::codec
