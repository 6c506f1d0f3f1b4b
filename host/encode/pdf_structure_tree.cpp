// CopyStructureTree: each input's structure tree walked once, depth first,
// its elements made anew in the output with the kids that stay: marked
// content (an MCID, or a marked-content reference) of a written page, an
// object reference to an annotation on a written page (or to another
// object of a written page), and elements that keep some. An element whose
// content was all on pages left out goes; one that never had content stays.
// Attributes and every other entry are copied as they are (CopyValue).
#include "host/encode/pdf_document_parts.h"

#include "host/encode/pdf_object_copy.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>

#include <set>

namespace blankpage::encode {

namespace {

constexpr int kDeepestElement = 200;  // deeper trees are cut off there (a loop, or a hostile file)

class TreeCopy {
public:
    TreeCopy(QPDF& out, PartsSource& source) : out_(out), source_(source) {
        for (auto& [index, page] : source.written) writtenPages_[source.pages[index].getObjGen()] = page;
    }

    // The copy of element (or null when nothing of it stays); page: the
    // page its content is on when it names none, in the input.
    QPDFObjectHandle Element(QPDFObjectHandle element, QPDFObjectHandle page, QPDFObjectHandle parent, int depth) {
        if (!element.isDictionary() || depth > kDeepestElement) return QPDFObjectHandle::newNull();
        if (element.isIndirect()) {
            const auto done = elements_.find(element.getObjGen());
            if (done != elements_.end()) return done->second;
            if (!visiting_.insert(element.getObjGen()).second) return QPDFObjectHandle::newNull();
        }
        QPDFObjectHandle ownPage = element.getKey("/Pg");
        if (ownPage.isDictionary()) page = ownPage;
        QPDFObjectHandle made = out_.makeIndirectObject(QPDFObjectHandle::newDictionary());
        QPDFObjectHandle kids = element.getKey("/K");
        std::vector<QPDFObjectHandle> items = kids.isArray()  ? kids.getArrayAsVector()
                                              : kids.isNull() ? std::vector<QPDFObjectHandle>{}
                                                              : std::vector<QPDFObjectHandle>{kids};
        QPDFObjectHandle kept = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle kid : items) {
            QPDFObjectHandle copy = Kid(kid, page, made, depth);
            if (!copy.isNull()) kept.appendItem(copy);
        }
        const bool hadContent = !items.empty();
        QPDFObjectHandle outPage = WrittenPage(page);
        if ((hadContent && kept.getArrayNItems() == 0) || (!hadContent && page.isDictionary() && outPage.isNull())) {
            if (element.isIndirect()) visiting_.erase(element.getObjGen());
            return QPDFObjectHandle::newNull();
        }
        for (const std::string& key : element.getKeys())
            if (key != "/K" && key != "/P" && key != "/Pg" && key != "/Ref")
                made.replaceKey(key, CopyValue(out_, element.getKey(key)));
        made.replaceKey("/P", parent);
        if (ownPage.isDictionary() && !outPage.isNull()) made.replaceKey("/Pg", outPage);
        if (kept.getArrayNItems() == 1)
            made.replaceKey("/K", kept.getArrayItem(0));
        else if (kept.getArrayNItems() > 1)
            made.replaceKey("/K", kept);
        if (element.isIndirect()) elements_[element.getObjGen()] = made;
        QPDFObjectHandle id = element.getKey("/ID");
        if (id.isString()) ids_.emplace_back(id.getUTF8Value(), made);
        return made;
    }

    // The copy of an element given in the input's parent tree, or null.
    QPDFObjectHandle Copied(QPDFObjectHandle element) const {
        if (!element.isIndirect()) return QPDFObjectHandle::newNull();
        const auto found = elements_.find(element.getObjGen());
        return found == elements_.end() ? QPDFObjectHandle::newNull() : found->second;
    }

    const std::vector<std::pair<std::string, QPDFObjectHandle>>& Ids() const { return ids_; }

private:
    QPDFObjectHandle WrittenPage(QPDFObjectHandle page) const {
        if (!page.isDictionary()) return QPDFObjectHandle::newNull();
        const auto found = writtenPages_.find(page.getObjGen());
        return found == writtenPages_.end() ? QPDFObjectHandle::newNull() : found->second;
    }

    QPDFObjectHandle Kid(QPDFObjectHandle kid, QPDFObjectHandle page, QPDFObjectHandle parent, int depth) {
        if (kid.isInteger()) {  // marked content of page
            return WrittenPage(page).isNull() ? QPDFObjectHandle::newNull() : Plain(out_, kid);
        }
        if (!kid.isDictionary()) return QPDFObjectHandle::newNull();
        QPDFObjectHandle type = kid.getKey("/Type");
        if (type.isNameAndEquals("/MCR")) {
            QPDFObjectHandle kidPage = kid.getKey("/Pg").isDictionary() ? kid.getKey("/Pg") : page;
            QPDFObjectHandle outPage = WrittenPage(kidPage);
            if (outPage.isNull()) return outPage;
            QPDFObjectHandle made = QPDFObjectHandle::newDictionary();
            for (const std::string& key : kid.getKeys())
                if (key != "/Pg") made.replaceKey(key, CopyValue(out_, kid.getKey(key)));
            if (kid.hasKey("/Pg")) made.replaceKey("/Pg", outPage);
            return made;
        }
        if (type.isNameAndEquals("/OBJR")) {
            QPDFObjectHandle object = kid.getKey("/Obj");
            if (!object.isIndirect()) return QPDFObjectHandle::newNull();
            QPDFObjectHandle made = QPDFObjectHandle::newDictionary();
            made.replaceKey("/Type", QPDFObjectHandle::newName("/OBJR"));
            const auto annotation = source_.annotations.find(object.getObjGen());
            if (annotation != source_.annotations.end()) {
                made.replaceKey("/Obj", annotation->second);
                made.replaceKey("/Pg", source_.annotationPage.at(object.getObjGen()));
                return made;
            }
            // An annotation that did not stay goes; another object (an
            // XObject) stays with its page.
            const bool isAnnotation = object.isDictionary() && object.hasKey("/Subtype") && object.hasKey("/Rect");
            QPDFObjectHandle kidPage = kid.getKey("/Pg").isDictionary() ? kid.getKey("/Pg") : page;
            QPDFObjectHandle outPage = WrittenPage(kidPage);
            if (isAnnotation || outPage.isNull()) return QPDFObjectHandle::newNull();
            made.replaceKey("/Obj", CopyValue(out_, object));
            made.replaceKey("/Pg", outPage);
            return made;
        }
        return Element(kid, page, parent, depth + 1);
    }

    QPDF& out_;
    PartsSource& source_;
    std::map<QPDFObjGen, QPDFObjectHandle> writtenPages_;  // input page -> output page
    std::map<QPDFObjGen, QPDFObjectHandle> elements_;      // input element -> its copy
    std::set<QPDFObjGen> visiting_;
    std::vector<std::pair<std::string, QPDFObjectHandle>> ids_;  // /ID -> element copied
};

// entry of an input's parent tree (an element, or an array of them by
// MCID) with the copies of its elements; null when none stayed.
QPDFObjectHandle ParentEntry(const TreeCopy& tree, QPDFObjectHandle entry) {
    if (entry.isArray()) {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        bool any = false;
        for (QPDFObjectHandle item : entry.getArrayAsVector()) {
            QPDFObjectHandle copy = tree.Copied(item);
            any = any || !copy.isNull();
            array.appendItem(copy);
        }
        return any ? array : QPDFObjectHandle::newNull();
    }
    return tree.Copied(entry);
}

}  // namespace

void CopyStructureTree(DocumentParts& parts) {
    QPDF& out = *parts.out;
    QPDFObjectHandle root = out.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>"));
    QPDFObjectHandle topKids = QPDFObjectHandle::newArray();
    QPDFObjectHandle roleMap = QPDFObjectHandle::newDictionary(), classMap = QPDFObjectHandle::newDictionary();
    QPDFNumberTreeObjectHelper parentTree = QPDFNumberTreeObjectHelper::newEmpty(out);
    QPDFNameTreeObjectHelper idTree = QPDFNameTreeObjectHelper::newEmpty(out);
    bool anyTree = false, anyId = false;
    long long nextKey = 0;
    for (PartsSource& source : parts.sources) {
        QPDFObjectHandle from = source.qpdf->getRoot().getKey("/StructTreeRoot");
        if (!from.isDictionary()) {
            // Keys into a tree that is not there.
            for (auto& [index, page] : source.written) page.removeKey("/StructParents");
            for (auto& [input, annotation] : source.annotations) annotation.removeKey("/StructParent");
            continue;
        }
        anyTree = true;
        TreeCopy tree(out, source);
        QPDFObjectHandle kids = from.getKey("/K");
        for (QPDFObjectHandle kid : kids.isArray() ? kids.getArrayAsVector() : std::vector<QPDFObjectHandle>{kids}) {
            QPDFObjectHandle copy = tree.Element(kid, QPDFObjectHandle::newNull(), root, 0);
            if (!copy.isNull()) topKids.appendItem(copy);
        }
        for (const char* key : {"/RoleMap", "/ClassMap"}) {
            QPDFObjectHandle map = from.getKey(key);
            QPDFObjectHandle merged = key[1] == 'R' ? roleMap : classMap;
            if (!map.isDictionary()) continue;
            for (const std::string& name : map.getKeys())
                if (!merged.hasKey(name)) merged.replaceKey(name, CopyValue(out, map.getKey(name)));
        }
        for (const auto& [id, element] : tree.Ids()) {
            idTree.insert(id, element);
            anyId = true;
        }
        // New keys into the parent tree: one per written page (its marked
        // content, and that of its form XObjects) and per annotation.
        std::map<long long, QPDFObjectHandle> entries;
        QPDFObjectHandle parents = from.getKey("/ParentTree");
        if (parents.isDictionary())
            for (const auto& [key, entry] : QPDFNumberTreeObjectHelper(parents, *source.qpdf).getAsMap())
                entries[key] = entry;
        auto rekey = [&](QPDFObjectHandle input, QPDFObjectHandle copy, const char* key) {
            QPDFObjectHandle old = input.getKey(key);
            copy.removeKey(key);
            if (!old.isInteger()) return;
            const auto entry = entries.find(old.getIntValue());
            if (entry == entries.end()) return;
            QPDFObjectHandle kept = ParentEntry(tree, entry->second);
            if (kept.isNull()) return;
            parentTree.insert(nextKey, kept);
            copy.replaceKey(key, QPDFObjectHandle::newInteger(nextKey++));
        };
        std::set<QPDFObjGen> forms;
        for (auto& [index, page] : source.written) {
            QPDFObjectHandle input = source.pages[index];
            rekey(input, page, "/StructParents");
            QPDFObjectHandle xobjects = page.getKeyIfDict("/Resources").getKeyIfDict("/XObject");
            QPDFObjectHandle inputXObjects = input.getKeyIfDict("/Resources").getKeyIfDict("/XObject");
            if (!xobjects.isDictionary() || !inputXObjects.isDictionary()) continue;
            for (const std::string& name : xobjects.getKeys()) {
                QPDFObjectHandle copy = xobjects.getKey(name), original = inputXObjects.getKey(name);
                if (copy.isStream() && original.isStream() && original.getDict().hasKey("/StructParents") &&
                    forms.insert(copy.getObjGen()).second)
                    rekey(original.getDict(), copy.getDict(), "/StructParents");
            }
        }
        for (auto& [input, annotation] : source.annotations)
            rekey(source.qpdf->getObjectByObjGen(input), annotation, "/StructParent");
    }
    if (!anyTree || topKids.getArrayNItems() == 0) {
        if (anyTree) parts.notes.push_back("the structure tree (/StructTreeRoot: all of it was on pages left out)");
        return;
    }
    root.replaceKey("/K", topKids.getArrayNItems() == 1 ? topKids.getArrayItem(0) : topKids);
    root.replaceKey("/ParentTree", parentTree.getObjectHandle());
    root.replaceKey("/ParentTreeNextKey", QPDFObjectHandle::newInteger(nextKey));
    if (anyId) root.replaceKey("/IDTree", idTree.getObjectHandle());
    if (!roleMap.getKeys().empty()) root.replaceKey("/RoleMap", roleMap);
    if (!classMap.getKeys().empty()) root.replaceKey("/ClassMap", classMap);
    out.getRoot().replaceKey("/StructTreeRoot", root);
}

}  // namespace blankpage::encode
