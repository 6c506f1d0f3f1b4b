// Copying values of one PDF into another, and reading destinations: the
// small tools every part of a PDF output is copied with.
//
//   Plain                a copy of a value without indirect references
//   CopyValue            a copy of any value: indirect objects by qpdf's foreign-object copy
//   ResolvedDestination  a destination (array, name, string, GoTo action or /D dictionary) as an array
//   DestinationPage      the page an explicit destination leads to
//   RebuiltDestination   a destination made anew in the output, for a page of it
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace blankpage::encode {

// value (names, numbers, strings and arrays and dictionaries of them) made
// in out; indirect references in it are not followed.
QPDFObjectHandle Plain(QPDF& out, QPDFObjectHandle value);

// value of another document made in out: indirect objects copied by
// QPDF::copyForeignObject (the copy made before, if any; a page not copied
// becomes null), direct arrays and dictionaries item by item. Throws
// qpdf's exceptions.
QPDFObjectHandle CopyValue(QPDF& out, QPDFObjectHandle value);

// destination of qpdf as an explicit destination: a name or string looked
// up in the named destinations (/Names /Dests, read whole when qpdf's
// search misses it in a tree whose names are out of order, and /Dests), a
// GoTo action's or a dictionary's /D; null when it leads nowhere.
QPDFObjectHandle ResolvedDestination(QPDF& qpdf, QPDFObjectHandle destination);

// The page object an explicit destination (or a dictionary with /D) leads
// to, or null.
QPDFObjectHandle DestinationPage(QPDFObjectHandle destination);

// destination (array, or a dictionary with /D) made in out for page:
// [page view...].
QPDFObjectHandle RebuiltDestination(QPDF& out, QPDFObjectHandle destination, QPDFObjectHandle page);

}  // namespace blankpage::encode
