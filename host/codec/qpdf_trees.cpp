// The bounded tree walks: an explicit stack of the nodes on the current
// path, a count of every node reached.
#include "host/codec/qpdf_trees.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <set>

namespace blankpage::codec {

namespace {

page::Status TooDeep(const std::string& tree, const PdfLimits& limits) {
    return page::Status(page::Failure::Input,
                        tree + " is nested deeper than " + std::to_string(limits.treeDepth) + " levels");
}

page::Status TooLarge(const std::string& tree, const PdfLimits& limits) {
    return page::Status(page::Failure::Input, tree + " has more than " + std::to_string(limits.treeNodes) +
                                                  " nodes, more than a file of its size holds");
}

// An indirect object's identity, or none for a direct one (which cannot
// be reached twice on one path).
bool Identity(QPDFObjectHandle object, QPDFObjGen* identity) {
    if (!object.isIndirect()) return false;
    *identity = object.getObjGen();
    return true;
}

// A node on the walk's current path: its /Kids, the next kid to visit,
// and its identity (so that a node met again on its own path is a loop).
struct Frame {
    QPDFObjectHandle kids;
    int next = 0, count = 0;
    bool identified = false;
    QPDFObjGen identity;
};

// The leaves of a name or number tree: leafKey names the array of a leaf
// node (/Names, /Nums); keyOf reads a key, false when it is none.
template <class Key, class KeyOf>
page::Result<std::vector<std::pair<Key, QPDFObjectHandle>>> TreeLeaves(QPDFObjectHandle root, const PdfLimits& limits,
                                                                       const std::string& what, const char* leafKey,
                                                                       KeyOf keyOf) {
    std::vector<std::pair<Key, QPDFObjectHandle>> leaves;
    std::vector<Frame> path;
    std::set<QPDFObjGen> onPath;
    std::uint64_t nodes = 0;
    auto enter = [&](QPDFObjectHandle node) -> page::Status {
        if (++nodes > limits.treeNodes) return TooLarge(what, limits);
        QPDFObjectHandle names = node.getKey(leafKey);
        if (names.isArray()) {
            const int items = names.getArrayNItems();
            if (nodes + static_cast<std::uint64_t>(items / 2) > limits.treeNodes) return TooLarge(what, limits);
            nodes += static_cast<std::uint64_t>(items / 2);
            for (int i = 0; i + 1 < items; i += 2) {
                Key key{};
                if (keyOf(names.getArrayItem(i), &key)) leaves.emplace_back(std::move(key), names.getArrayItem(i + 1));
            }
        }
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) return {};
        if (path.size() >= limits.treeDepth) return TooDeep(what, limits);
        Frame frame;
        frame.kids = kids;
        frame.count = kids.getArrayNItems();
        frame.identified = Identity(node, &frame.identity);
        if (frame.identified) onPath.insert(frame.identity);
        path.push_back(frame);
        return {};
    };
    if (!root.isDictionary()) return leaves;
    if (page::Status entered = enter(root); !entered.ok()) return entered;
    while (!path.empty()) {
        Frame& top = path.back();
        if (top.next >= top.count) {
            if (top.identified) onPath.erase(top.identity);
            path.pop_back();
            continue;
        }
        QPDFObjectHandle kid = top.kids.getArrayItem(top.next++);
        QPDFObjGen identity;
        if (!kid.isDictionary() || (Identity(kid, &identity) && onPath.count(identity) != 0)) continue;
        if (page::Status entered = enter(kid); !entered.ok()) return entered;
    }
    return leaves;
}

}  // namespace

page::Result<std::vector<QPDFPageObjectHelper>> BoundedPages(QPDF& qpdf, const PdfLimits& limits) {
    const std::string tree = "the PDF file's page tree";
    std::uint64_t nodes = 0;
    // qpdf starts from the catalog's /Pages, climbed up its /Parent links
    // to the top (files that point the catalog at a page exist).
    QPDFObjectHandle top = qpdf.getRoot().getKey("/Pages");
    std::set<QPDFObjGen> climbed;
    while (top.isDictionary() && top.hasKey("/Parent")) {
        QPDFObjGen identity;
        if (Identity(top, &identity) && !climbed.insert(identity).second) break;
        if (++nodes > limits.treeNodes) return TooLarge(tree, limits);
        top = top.getKey("/Parent");
    }
    // qpdf's walk (QPDF::getAllPagesInternal): a kid that is a dictionary
    // with /Kids is a node of the tree, one without is a page, anything
    // else is skipped.
    std::vector<Frame> path;
    std::set<QPDFObjGen> onPath;
    auto enter = [&](QPDFObjectHandle node) {
        Frame frame;
        frame.kids = node.getKey("/Kids");
        frame.count = frame.kids.isArray() ? frame.kids.getArrayNItems() : 0;
        frame.identified = Identity(node, &frame.identity);
        if (frame.identified) onPath.insert(frame.identity);
        path.push_back(frame);
    };
    if (top.isDictionary() && top.hasKey("/Kids")) enter(top);
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next >= frame.count) {
            if (frame.identified) onPath.erase(frame.identity);
            path.pop_back();
            continue;
        }
        QPDFObjectHandle kid = frame.kids.getArrayItem(frame.next++);
        if (++nodes > limits.treeNodes) return TooLarge(tree, limits);
        if (!kid.isDictionary() || !kid.hasKey("/Kids")) continue;
        QPDFObjGen identity;
        if (Identity(kid, &identity) && onPath.count(identity) != 0) continue;  // a loop: qpdf reports it
        if (path.size() >= limits.treeDepth) return TooDeep(tree, limits);
        enter(kid);
    }
    return QPDFPageDocumentHelper(qpdf).getAllPages();
}

page::Result<std::vector<OutlineItem>> OutlineItems(QPDF& qpdf, const PdfLimits& limits) {
    const std::string tree = "the PDF file's outline";
    std::vector<OutlineItem> items;
    QPDFObjectHandle outlines = qpdf.getRoot().getKey("/Outlines");
    if (!outlines.isDictionary()) return items;
    // One level per depth: the next sibling to visit and the parent's index.
    struct Level {
        QPDFObjectHandle next;
        std::size_t parent;
    };
    std::vector<Level> levels{{outlines.getKey("/First"), OutlineItem::kNoParent}};
    std::set<QPDFObjGen> seen;  // an item reached again (a loop) ends its chain
    while (!levels.empty()) {
        QPDFObjectHandle item = levels.back().next;
        QPDFObjGen identity;
        if (!item.isDictionary() || (Identity(item, &identity) && !seen.insert(identity).second)) {
            levels.pop_back();
            continue;
        }
        if (items.size() >= limits.treeNodes) return TooLarge(tree, limits);
        levels.back().next = item.getKey("/Next");
        items.push_back(OutlineItem{item, levels.back().parent, static_cast<std::uint32_t>(levels.size())});
        QPDFObjectHandle first = item.getKey("/First");
        if (!first.isDictionary()) continue;
        if (levels.size() >= limits.treeDepth) return TooDeep(tree, limits);
        levels.push_back(Level{first, items.size() - 1});
    }
    return items;
}

page::Result<std::vector<std::pair<std::string, QPDFObjectHandle>>> NameTreeLeaves(QPDFObjectHandle root,
                                                                                   const PdfLimits& limits,
                                                                                   const std::string& what) {
    return TreeLeaves<std::string>(root, limits, what, "/Names", [](QPDFObjectHandle key, std::string* name) {
        if (!key.isString()) return false;
        *name = key.getUTF8Value();
        return true;
    });
}

page::Result<std::vector<std::pair<long long, QPDFObjectHandle>>> NumberTreeLeaves(QPDFObjectHandle root,
                                                                                   const PdfLimits& limits,
                                                                                   const std::string& what) {
    return TreeLeaves<long long>(root, limits, what, "/Nums", [](QPDFObjectHandle key, long long* number) {
        if (!key.isInteger()) return false;
        *number = key.getIntValue();
        return true;
    });
}

}  // namespace blankpage::codec
