// Plain and foreign copies of values, and destinations resolved.
#include "host/encode/pdf_object_copy.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

namespace blankpage::encode {

// Goes through text: the value is written out in PDF syntax and parsed again with out as its
// document. A reference would come out as "5 0 R" and then mean object 5 of out, so callers pass
// values without references.
QPDFObjectHandle Plain(QPDF& out, QPDFObjectHandle value) { return QPDFObjectHandle::parse(&out, value.unparse()); }

QPDFObjectHandle CopyValue(QPDF& out, QPDFObjectHandle value) {
    // copyForeignObject accepts indirect objects only, so direct containers are rebuilt below, and
    // references nested in them come back here.
    if (value.isIndirect()) return out.copyForeignObject(value);
    if (value.isArray()) {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle item : value.getArrayAsVector()) array.appendItem(CopyValue(out, item));
        return array;
    }
    if (value.isDictionary()) {
        QPDFObjectHandle dictionary = QPDFObjectHandle::newDictionary();
        for (const std::string& key : value.getKeys()) dictionary.replaceKey(key, CopyValue(out, value.getKey(key)));
        return dictionary;
    }
    return Plain(out, value);
}

QPDFObjectHandle ResolvedDestination(QPDF& qpdf, QPDFObjectHandle destination) {
    // The bound ends names that lead to each other in a circle. A GoTo action with a named /D
    // takes three passes: unwrap, look up, return the array found.
    for (int hops = 0; hops < 8; ++hops) {
        if (destination.isDictionary()) {
            // An action of another type gives null; a dictionary without /S counts as a plain /D
            // holder.
            if (destination.hasKey("/S") && !destination.getKey("/S").isNameAndEquals("/GoTo"))
                return QPDFObjectHandle::newNull();
            destination = destination.getKey("/D");
            continue;
        }
        if (!destination.isName() && !destination.isString()) return destination;
        QPDFObjectHandle found = QPDFOutlineDocumentHelper(qpdf).resolveNamedDest(destination);
        QPDFObjectHandle tree = qpdf.getRoot().getKeyIfDict("/Names").getKeyIfDict("/Dests");
        if (found.isNull() && destination.isString() && tree.isDictionary()) {
            // A tree whose names are out of order defeats qpdf's search.
            const auto all = QPDFNameTreeObjectHelper(tree, qpdf).getAsMap();
            // The map's keys are UTF-8, hence getUTF8Value.
            const auto named = all.find(destination.getUTF8Value());
            if (named != all.end()) found = named->second;
        }
        destination = found;
    }
    return QPDFObjectHandle::newNull();
}

QPDFObjectHandle DestinationPage(QPDFObjectHandle destination) {
    if (destination.isDictionary()) destination = destination.getKey("/D");
    if (!destination.isArray() || destination.getArrayNItems() < 1) return QPDFObjectHandle::newNull();
    QPDFObjectHandle page = destination.getArrayItem(0);
    // A first item that is a page number, not a page object, gives null.
    return page.isDictionary() ? page : QPDFObjectHandle::newNull();
}

QPDFObjectHandle RebuiltDestination(QPDF& out, QPDFObjectHandle destination, QPDFObjectHandle page) {
    if (destination.isDictionary()) destination = destination.getKey("/D");
    QPDFObjectHandle array = QPDFObjectHandle::newArray();
    array.appendItem(page);
    // Starts at 1 because page replaces item 0: [old /XYZ 0 792 null] becomes [page /XYZ 0 792
    // null].
    for (int i = 1; i < destination.getArrayNItems(); ++i) array.appendItem(Plain(out, destination.getArrayItem(i)));
    return array;
}

}  // namespace blankpage::encode
