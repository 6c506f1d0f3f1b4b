// ReadColourSpace: device, calibrated and ICC-based spaces by their
// components; Indexed with its lookup table turned into RGB entries.
#include "host/decode/pdf_colour.h"

#include "host/codec/qpdf_streams.h"
#include "host/decode/sample_conversion.h"

#include <qpdf/QPDF.hh>

namespace blankpage::decode {

namespace {

// Overwrites *space whole on a match, so an earlier palette or unsupported text is cleared, and
// leaves it untouched on false, which lets Read try other meanings. The calibrated spaces are
// treated as plain gray or RGB.
bool Device(const std::string& name, ColourSpace* space) {
    if (name == "/DeviceGray" || name == "/G" || name == "/CalGray")
        *space = ColourSpace{ColourSpace::Family::Gray, 1, {}, {}};
    else if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB")
        *space = ColourSpace{ColourSpace::Family::Rgb, 3, {}, {}};
    else if (name == "/DeviceCMYK" || name == "/CMYK")
        *space = ColourSpace{ColourSpace::Family::Cmyk, 4, {}, {}};
    else
        return false;
    return true;
}

// Maps the /N of an ICC profile. Another count, such as 2, gives false with *space unchanged, and
// Read then turns to the profile's /Alternate.
bool ByComponents(long long n, ColourSpace* space) {
    if (n == 1)
        *space = ColourSpace{ColourSpace::Family::Gray, 1, {}, {}};
    else if (n == 3)
        *space = ColourSpace{ColourSpace::Family::Rgb, 3, {}, {}};
    else if (n == 4)
        *space = ColourSpace{ColourSpace::Family::Cmyk, 4, {}, {}};
    else
        return false;
    return true;
}

// Declared ahead because Read and ReadIndexed call each other: an Indexed space names a base space
// that has to be read too.
page::Status Read(QPDFObjectHandle object, QPDFObjectHandle resources, int depth, ColourSpace* space);

// A colour space the image path does not read: ok, with what it is.
page::Status NotRead(ColourSpace* space, std::string what) {
    // The status is ok, so a caller has to look at unsupported as well before it relies on the
    // family or component count.
    space->unsupported = std::move(what);
    return {};
}

// A broken colour space: the page's failure.
page::Status Broken(const std::string& what) { return page::Status(page::Failure::Input, what); }

// Reads [/Indexed base hival lookup]. The base goes into its own ColourSpace, and *space becomes
// Indexed after the table has proved long enough.
page::Status ReadIndexed(QPDFObjectHandle array, QPDFObjectHandle resources, int depth, ColourSpace* space) {
    if (array.getArrayNItems() != 4) return Broken("the Indexed colour space is incomplete");
    ColourSpace base;
    page::Status read = Read(array.getArrayItem(1), resources, depth + 1, &base);
    if (!read.ok()) return read;
    if (!base.unsupported.empty()) return NotRead(space, base.unsupported);
    if (base.family == ColourSpace::Family::Indexed) return Broken("an Indexed colour space over another");
    QPDFObjectHandle hivalObject = array.getArrayItem(2);
    if (!hivalObject.isInteger() || hivalObject.getIntValue() < 0 || hivalObject.getIntValue() > 255)
        return Broken("the Indexed colour space has no usable highest index");
    // hival is the highest index, not a count: 255 gives 256 entries and 0 gives one.
    const std::size_t entries = static_cast<std::size_t>(hivalObject.getIntValue()) + 1;
    QPDFObjectHandle lookup = array.getArrayItem(3);
    std::string table;
    if (lookup.isString()) {
        table = lookup.getStringValue();
    } else if (lookup.isStream()) {
        // Only the table's own bytes are read: the stream may inflate to any size.
        const std::uint64_t tableBytes = entries * static_cast<std::uint64_t>(base.components);
        codec::KeptBytes kept(tableBytes, tableBytes);
        kept.StopWhenKept();
        const codec::PipeOutcome outcome = codec::PipeBounded(lookup, kept, qpdf_dl_generalized);
        // Other outcomes go on to the length check below, which catches a stream that gave too few
        // bytes.
        if (outcome == codec::PipeOutcome::Damaged || outcome == codec::PipeOutcome::Unfilterable)
            return Broken("the Indexed colour space's lookup table cannot be read");
        table = std::move(kept.bytes);
    } else {
        return Broken("the Indexed colour space has no lookup table");
    }
    const std::size_t n = static_cast<std::size_t>(base.components);
    // Keeps the reads through v inside the table: hival 15 over an RGB base needs 16 * 3 = 48
    // bytes. Surplus bytes are ignored.
    if (table.size() < entries * n) return Broken("the Indexed colour space's lookup table is too short");
    space->family = ColourSpace::Family::Indexed;
    space->components = 1;
    space->palette.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        const auto* v = reinterpret_cast<const std::uint8_t*>(table.data()) + i * n;
        RgbTriple& out = space->palette[i];
        // The default case is CMYK, since an Indexed base was refused above. Its fourth byte,
        // black, goes into all three results.
        switch (base.family) {
            case ColourSpace::Family::Gray: out = RgbTriple{v[0], v[0], v[0]}; break;
            case ColourSpace::Family::Rgb: out = RgbTriple{v[0], v[1], v[2]}; break;
            default:
                out = RgbTriple{CmykToRgbByte(v[0], v[3]), CmykToRgbByte(v[1], v[3]), CmykToRgbByte(v[2], v[3])};
                break;
        }
    }
    return {};
}

page::Status Read(QPDFObjectHandle object, QPDFObjectHandle resources, int depth, ColourSpace* space) {
    // Ends definitions that refer to themselves: a resource /CS0 whose value is the name /CS0
    // comes back here with depth 1, 2 and so on, until 5 is refused.
    if (depth > 4) return Broken("colour spaces nested too deep");
    if (object.isName()) {
        const std::string name = object.getName();
        // Tried before the resources, so a resource entry called /RGB does not replace the device
        // space.
        if (Device(name, space)) return {};
        QPDFObjectHandle named = resources.getKeyIfDict("/ColorSpace").getKeyIfDict(name);
        if (named.isNull()) return NotRead(space, "the colour space " + name);
        return Read(named, resources, depth + 1, space);
    }
    if (!object.isArray() || object.getArrayNItems() < 1 || !object.getArrayItem(0).isName())
        return Broken("an unreadable colour space");
    const std::string family = object.getArrayItem(0).getName();
    if (Device(family, space)) return {};
    if (family == "/ICCBased") {
        QPDFObjectHandle profile = object.getArrayItem(1);
        QPDFObjectHandle n = profile.isStream() ? profile.getDict().getKey("/N") : QPDFObjectHandle::newNull();
        if (n.isInteger() && ByComponents(n.getIntValue(), space)) return {};
        // Reached when /N is absent or not 1, 3 or 4. If the profile is no stream, n is null here,
        // so alternate is null too and the space ends as broken.
        QPDFObjectHandle alternate = profile.isStream() ? profile.getDict().getKey("/Alternate") : n;
        if (!alternate.isNull()) return Read(alternate, resources, depth + 1, space);
        return Broken("an ICC-based colour space without its component count");
    }
    // depth is passed on unchanged because ReadIndexed adds one itself when it reads the base.
    if (family == "/Indexed" || family == "/I") return ReadIndexed(object, resources, depth, space);
    return NotRead(space, "the colour space " + family);
}

}  // namespace

// An ok result may still carry a space with unsupported set; a failure means the object itself is
// broken.
page::Result<ColourSpace> ReadColourSpace(QPDFObjectHandle object, QPDFObjectHandle resources) {
    ColourSpace space;
    page::Status read = Read(object, resources, 0, &space);
    if (!read.ok()) return read;
    return space;
}

}  // namespace blankpage::decode
