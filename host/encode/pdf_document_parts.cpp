// The catalog parts of a PDF output, copied from its inputs: each part one
// function, in the order CopyCatalogParts calls them. The structure tree
// has a file of its own (pdf_structure_tree.cpp).
#include "host/encode/pdf_document_parts.h"

#include "host/encode/pdf_object_copy.h"

#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include <algorithm>
#include <set>

namespace blankpage::encode {

namespace {

// The catalog entries this file (or the page tree, the outline, the named
// destinations, the form and the structure tree) takes care of; any other
// entry of an input's catalog is noted as not carried over.
const std::set<std::string> kCatalogEntriesKept = {
    "/Type",    "/Pages",         "/PageLabels",   "/Names",    "/Dests",          "/Outlines",
    "/Threads", "/OpenAction",    "/AcroForm",     "/Metadata", "/StructTreeRoot", "/MarkInfo",
    "/Lang",    "/OutputIntents", "/OCProperties", "/PageMode", "/PageLayout",     "/ViewerPreferences",
    "/AF",      "/Version",       "/Extensions"};
// The name trees of /Names this file takes care of (/Dests: the output document).
const std::set<std::string> kNameTreesKept = {"/Dests", "/EmbeddedFiles", "/JavaScript"};

// The stream's data with its general filters (Flate and the like) undone. Anything that is not a
// stream, such as the null of a missing key, gives "", which the callers read as "has none".
std::string Bytes(QPDFObjectHandle stream) {
    if (!stream.isStream()) return {};
    const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Whether every source has the same value of what(source) ("" for none),
// and one has a value.
template <class What>
bool InputsAgree(const std::vector<PartsSource>& sources, What what, bool* anyHas) {
    // With values "A" and "A" this returns true. With "A" and "" it returns false but sets
    // *anyHas, so the caller notes a loss. With "" and "" both are false and nothing is noted.
    bool agree = true;
    *anyHas = false;
    std::string first;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string value = what(sources[i]);
        *anyHas = *anyHas || !value.empty();
        // The first source sets the value to match, so a later input that lacks it disagrees just
        // as one with another value does.
        if (i == 0) first = value;
        agree = agree && value == first;
    }
    // Without sources agree is still true, but *anyHas is false. A true result therefore means
    // there is at least one source, and CopyMetadata may read sources[0] after it.
    return agree && *anyHas;
}

// The output intents of source, each as its subtype, condition and
// profile, for comparing ("" when it has none).
std::string IntentsOf(const PartsSource& source) {
    QPDFObjectHandle intents = source.qpdf->getRoot().getKey("/OutputIntents");
    if (!intents.isArray() || intents.getArrayNItems() == 0) return {};
    std::string signature;
    for (QPDFObjectHandle intent : intents.getArrayAsVector()) {
        if (!intent.isDictionary()) continue;
        // The profile is compared by its decoded bytes rather than by its reference, because
        // object numbers mean nothing from one file to another.
        signature += intent.getKey("/S").unparse() + intent.getKey("/OutputConditionIdentifier").unparse() + "\n" +
                     Bytes(intent.getKey("/DestOutputProfile")) + "\n";
    }
    return signature;
}

// The colour components of the output intents' first profile (/N), 0 when unknown.
int IntentComponents(QPDFObjectHandle intents) {
    if (!intents.isArray()) return 0;
    for (QPDFObjectHandle intent : intents.getArrayAsVector()) {
        // An entry that is not a dictionary is tried as the profile itself. The first stream with
        // an integer /N decides, and entries without one are passed over.
        QPDFObjectHandle profile = intent.isDictionary() ? intent.getKey("/DestOutputProfile") : intent;
        if (profile.isStream() && profile.getDict().getKey("/N").isInteger())
            return profile.getDict().getKey("/N").getIntValueAsInt();
    }
    return 0;
}

// The value of the XMP property pdfaid:name ("2" for part, "B" for
// conformance), as an attribute or an element; "" when there is none.
std::string PdfAProperty(const std::string& xmp, const std::string& name) {
    const std::string property = "pdfaid:" + name;
    // For part, both pdfaid:part="2" and <pdfaid:part>2</pdfaid:part> give "2". A match in neither
    // form, such as the closing tag with its "/" before the name, is skipped and the search goes
    // on one character later.
    for (std::size_t at = xmp.find(property); at != std::string::npos; at = xmp.find(property, at + 1)) {
        std::size_t after = at + property.size();
        if (after < xmp.size() && xmp[after] == '=' && after + 1 < xmp.size()) {
            // The value ends at the same quote character that opened it, so single and double
            // quotes both work.
            const char quote = xmp[after + 1];
            const std::size_t end = xmp.find(quote, after + 2);
            if (end != std::string::npos) return xmp.substr(after + 2, end - after - 2);
        } else if (at > 0 && xmp[at - 1] == '<' && after < xmp.size() && xmp[after] == '>') {
            const std::size_t end = xmp.find('<', after);
            if (end != std::string::npos) return xmp.substr(after + 1, end - after - 1);
        }
    }
    return {};
}

// xmp without its PDF/A identification (the pdfaid properties, as
// attributes or elements).
std::string WithoutPdfAClaim(std::string xmp) {
    // Each property is removed wherever it occurs, not only at its first place, since the text may
    // hold several descriptions.
    for (const char* name : {"part", "conformance", "amd", "rev"}) {
        const std::string property = std::string("pdfaid:") + name;
        for (std::size_t at = xmp.find(property); at != std::string::npos; at = xmp.find(property, at)) {
            const std::size_t after = at + property.size();
            if (after < xmp.size() && xmp[after] == '=' && after + 1 < xmp.size()) {
                const std::size_t end = xmp.find(xmp[after + 1], after + 2);
                // Without a closing quote there is no telling where the value ends, so the rest of
                // the text is left alone for this property.
                if (end == std::string::npos) break;
                std::size_t begin = at;
                // The white space before the attribute goes with it: a="1" pdfaid:part="2" b="3"
                // becomes a="1" b="3".
                while (begin > 0 && (xmp[begin - 1] == ' ' || xmp[begin - 1] == '\n' || xmp[begin - 1] == '\t' ||
                                     xmp[begin - 1] == '\r'))
                    --begin;
                xmp.erase(begin, end + 1 - begin);
                // The text behind the erased part has moved up to begin, so the search must go on
                // from there; continuing at the old offset could pass over a match.
                at = begin;
            } else if (at > 0 && xmp[at - 1] == '<' && after < xmp.size() && xmp[after] == '>') {
                const std::string close = "</" + property + ">";
                const std::size_t end = xmp.find(close, after);
                if (end == std::string::npos) break;
                // The erased range starts at the "<" one character before the match and ends
                // behind the closing tag, so element and value go together.
                xmp.erase(at - 1, end + close.size() - (at - 1));
                at = at - 1;
            } else {
                // Nothing was erased here, so the search has to step past this mention; from the
                // same offset it would find it again without end.
                at = after;
            }
        }
    }
    return xmp;
}

// The highest PDF version PDF/A part allows ("" for any).
std::string PdfAHighestVersion(const std::string& part) {
    // The result is in the form "major.minor", which CopyMetadata takes apart by position. For a
    // part not listed here it is "", and the version is then not checked.
    if (part == "1") return "1.4";
    if (part == "2" || part == "3") return "1.7";
    return {};
}

// Builds a new /PageLabels number tree in output page order, so that each page taken from an input
// keeps the label it had there, even when pages between were left out.
void CopyPageLabels(DocumentParts& parts) {
    std::vector<QPDFPageLabelDocumentHelper> labels;
    bool any = false;
    for (PartsSource& source : parts.sources) {
        // One helper is made for each source, with or without labels, so that labels has the same
        // indexes as parts.sources and a page's source number can look it up.
        labels.emplace_back(*source.qpdf);
        any = any || labels.back().hasPageLabels();
    }
    // When no input has labels the output gets no /PageLabels either, and viewers number its pages
    // by place.
    if (!any) return;
    QPDF& out = *parts.out;
    std::vector<QPDFObjectHandle> nums;
    for (std::size_t i = 0; i < parts.pages.size();) {
        const OutputPageOrigin& first = parts.pages[i];
        // A negative source marks a page made from an image. The page at index 4 of the output
        // gets /St 5, so it shows as "5".
        if (first.source < 0) {
            // An image page is numbered by its place, as qpdf numbers a page without a label.
            nums.push_back(QPDFObjectHandle::newInteger(static_cast<long long>(i)));
            nums.push_back(QPDFObjectHandle::parse("<< /S /D /St " + std::to_string(i + 1) + " >>"));
            ++i;
            continue;
        }
        // A run of consecutive pages of one input gets its labels at once.
        std::size_t last = i;
        // The input's indexes must follow each other too. Pages 0, 1 and 3 of one input make two
        // runs, 0 to 1 and 3 alone, so the gap does not shift the label of page 3.
        while (last + 1 < parts.pages.size() && parts.pages[last + 1].source == first.source &&
               parts.pages[last + 1].index == parts.pages[last].index + 1)
            ++last;
        std::vector<QPDFObjectHandle> run;
        // The range is given in the input's page indexes, but the entries in run are keyed from i,
        // the place of the run's first page in the output.
        labels[static_cast<std::size_t>(first.source)].getLabelsForPageRange(first.index, parts.pages[last].index,
                                                                             static_cast<long long>(i), run);
        // The label dictionaries may belong to the input's document, so each item is brought over
        // to the output before it goes into its tree.
        for (QPDFObjectHandle item : run) nums.push_back(CopyValue(out, item));
        // Runs are taken in rising output order, which keeps the keys in nums ascending as a
        // number tree requires.
        i = last + 1;
    }
    QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
    tree.replaceKey("/Nums", QPDFObjectHandle::newArray(nums));
    out.getRoot().replaceKey("/PageLabels", out.makeIndirectObject(tree));
}

// Copies the output intents and the XMP metadata where the inputs agree on them, and drops a PDF/A
// claim that the output would break. version and encrypted describe the output as it will be
// written, so both must be settled before this call.
void CopyMetadata(DocumentParts& parts, const PDFVersion& version, bool encrypted) {
    QPDF& out = *parts.out;
    QPDFObjectHandle root = out.getRoot();
    bool anyIntents = false, anyXmp = false;
    // The intents go first because the PDF/A check below reads them back from the output's
    // catalog.
    const bool intentsAgree = InputsAgree(parts.sources, IntentsOf, &anyIntents);
    if (intentsAgree)
        root.replaceKey("/OutputIntents", CopyValue(out, parts.sources[0].qpdf->getRoot().getKey("/OutputIntents")));
    else if (anyIntents)
        parts.notes.push_back("the output intents (/OutputIntents: the inputs' differ)");
    auto xmpOf = [](const PartsSource& source) { return Bytes(source.qpdf->getRoot().getKey("/Metadata")); };
    const bool xmpAgrees = InputsAgree(parts.sources, xmpOf, &anyXmp);
    // No metadata at all is silent; only metadata that differs, or that some inputs lack, is noted
    // as lost.
    if (!xmpAgrees) {
        if (anyXmp) parts.notes.push_back("the XMP metadata (/Metadata: the inputs' differ)");
        return;
    }
    // All sources have the same metadata text at this point, so the first one stands for them all.
    QPDFObjectHandle metadata = parts.sources[0].qpdf->getRoot().getKey("/Metadata");
    const std::string xmp = xmpOf(parts.sources[0]);
    const std::string part = PdfAProperty(xmp, "part");
    std::string why;  // why the PDF/A claim cannot be kept
    if (!part.empty()) {
        const std::string highest = PdfAHighestVersion(part);
        // This is taken from the output, not from an input: intents dropped above because they
        // differ count as 0 components here.
        const int components = IntentComponents(root.getKey("/OutputIntents"));
        bool rgb = false, cmyk = false, images = false;
        for (const OutputPageOrigin& page : parts.pages) {
            images = images || page.source < 0;
            rgb = rgb || page.colourSpace == "/DeviceRGB";
            cmyk = cmyk || page.colourSpace == "/DeviceCMYK";
        }
        // The first reason that applies is the one reported. For part "2" the limit "1.7" is split
        // into 1 and 7, so an output of version 2.0 loses the claim. RGB image pages need a
        // profile of 3 components and CMYK ones a profile of 4; an output with both cannot satisfy
        // the last test.
        if (encrypted)
            why = "PDF/A forbids encryption, and the output keeps the input's";
        else if (!highest.empty() &&
                 PDFVersion(std::stoi(highest.substr(0, 1)), std::stoi(highest.substr(2))) < version)
            why = "PDF/A-" + part + " allows PDF " + highest + " at most, and the output is PDF " + [&] {
                std::string text;
                int extension = 0;
                version.getVersion(text, extension);
                return text;
            }();
        else if (images && components == 0)
            why = "the output has image pages and no output intent";
        else if ((rgb && components != 3) || (cmyk && components != 4))
            why = std::string("the output has ") + (rgb ? "RGB" : "CMYK") +
                  " image pages that its output intent does not describe";
    }
    // An empty reason means either that the metadata makes no PDF/A claim or that the claim passed
    // the checks above. In both cases the metadata is carried over unedited.
    if (why.empty()) {
        root.replaceKey("/Metadata", CopyValue(out, metadata));
        return;
    }
    // Only the note uses this: part "2" with conformance "b" is reported as "PDF/A-2B".
    std::string conformance = PdfAProperty(xmp, "conformance");
    std::transform(conformance.begin(), conformance.end(), conformance.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The edited text is plain, decoded XMP, so it goes into a new stream instead of the input's,
    // whose dictionary may name filters. The new stream starts without /Type and /Subtype, hence
    // the two lines below.
    QPDFObjectHandle edited = QPDFObjectHandle::newStream(&out, WithoutPdfAClaim(xmp));
    edited.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    edited.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", edited);
    parts.notes.push_back("the PDF/A-" + part + conformance + " claim of the XMP metadata (" + why + ")");
}

// Merges the attachments of the inputs into one name tree and their /AF arrays into one list, both
// in source order.
void CopyAttachments(DocumentParts& parts) {
    QPDF& out = *parts.out;
    QPDFEmbeddedFileDocumentHelper outFiles(out);
    QPDFObjectHandle associated = QPDFObjectHandle::newArray();
    for (PartsSource& source : parts.sources) {
        // The same file named twice has its attachments once.
        if (!source.firstOfItsFile) continue;
        QPDFEmbeddedFileDocumentHelper files(*source.qpdf);
        if (files.hasEmbeddedFiles()) {
            for (const auto& [name, fileEntry] : files.getEmbeddedFiles()) {
                std::string key = name;
                // Replacing under a key already in use would lose the attachment of an earlier
                // input. A second "a.txt" becomes "a.txt+1" and a third "a.txt+2"; the first free
                // number is taken.
                for (int suffix = 1; outFiles.getEmbeddedFile(key) != nullptr; ++suffix)
                    key = name + "+" + std::to_string(suffix);
                outFiles.replaceEmbeddedFile(key,
                                             QPDFFileSpecObjectHelper(CopyValue(out, fileEntry->getObjectHandle())));
            }
        }
        // Associated files are gathered even when the input has no name tree of attachments, since
        // /AF is an entry of its own.
        QPDFObjectHandle af = source.qpdf->getRoot().getKey("/AF");
        if (af.isArray())
            for (QPDFObjectHandle fileEntry : af.getArrayAsVector()) associated.appendItem(CopyValue(out, fileEntry));
    }
    // /AF is left out when no input contributed to it, rather than written as an empty array.
    if (associated.getArrayNItems() > 0) out.getRoot().replaceKey("/AF", associated);
}

// The layers of one input, merged into the output's: its groups, and its
// default configuration's lists, with its base state made explicit (the
// output's is /ON) so that each layer's visibility stays as in its input.
void MergeLayers(QPDF& out, QPDFObjectHandle properties, QPDFObjectHandle merged, bool* alternativesDropped) {
    // Groups are matched below by object number on the output's side. This needs CopyValue to give
    // the same output object for a group each time, whether it is reached through /OCGs, /ON or
    // /OFF.
    QPDFObjectHandle groups = CopyValue(out, properties.getKey("/OCGs"));
    QPDFObjectHandle config = properties.getKey("/D");
    QPDFObjectHandle outConfig = merged.getKey("/D");
    if (groups.isArray())
        for (QPDFObjectHandle group : groups.getArrayAsVector()) merged.getKey("/OCGs").appendItem(group);
    // Without a default configuration the groups are still listed, and the output's base state
    // leaves them visible.
    if (!config.isDictionary()) return;
    std::set<QPDFObjGen> on;
    QPDFObjectHandle onList = CopyValue(out, config.getKey("/ON"));
    if (onList.isArray())
        for (QPDFObjectHandle group : onList.getArrayAsVector()) on.insert(group.getObjGen());
    // The handle shares the array inside outConfig, so items appended to off land in the merged
    // configuration without putting the array back.
    QPDFObjectHandle off = outConfig.getKey("/OFF");
    // With /BaseState /OFF, groups A, B and C and /ON [B], the layers A and C were hidden without
    // being listed. They are put into /OFF here, because the merged base state would show them.
    if (config.getKey("/BaseState").isNameAndEquals("/OFF")) {
        if (groups.isArray())
            for (QPDFObjectHandle group : groups.getArrayAsVector())
                if (on.count(group.getObjGen()) == 0) off.appendItem(group);
    } else {
        QPDFObjectHandle offList = CopyValue(out, config.getKey("/OFF"));
        if (offList.isArray())
            for (QPDFObjectHandle group : offList.getArrayAsVector()) off.appendItem(group);
    }
    if (onList.isArray())
        for (QPDFObjectHandle group : onList.getArrayAsVector()) outConfig.getKey("/ON").appendItem(group);
    // These lists are joined in source order, and a key is created only when some input has it.
    // What cannot be joined like this, /AS and /Configs, is only reported back through
    // alternativesDropped.
    for (const char* key : {"/Order", "/RBGroups", "/Locked"}) {
        QPDFObjectHandle list = CopyValue(out, config.getKey(key));
        if (!list.isArray()) continue;
        if (!outConfig.getKey(key).isArray()) outConfig.replaceKey(key, QPDFObjectHandle::newArray());
        for (QPDFObjectHandle item : list.getArrayAsVector()) outConfig.getKey(key).appendItem(item);
    }
    *alternativesDropped = *alternativesDropped || config.hasKey("/AS") || properties.hasKey("/Configs");
}

// Carries over the optional content (layers) of the inputs. It is merged only when more than one
// source has any, as merging gives up the alternative configurations.
void CopyLayers(DocumentParts& parts) {
    QPDF& out = *parts.out;
    std::vector<QPDFObjectHandle> all;
    for (PartsSource& source : parts.sources) {
        QPDFObjectHandle properties = source.qpdf->getRoot().getKey("/OCProperties");
        if (properties.isDictionary()) all.push_back(properties);
    }
    if (all.empty()) return;
    if (all.size() == 1) {
        // One input's layers: as they are, alternative configurations and all.
        out.getRoot().replaceKey("/OCProperties", CopyValue(out, all[0]));
        return;
    }
    // MergeLayers appends to /OCGs, /ON and /OFF without checking for them, so all three arrays
    // must exist from the start. No /BaseState is given, which means /ON.
    QPDFObjectHandle merged = QPDFObjectHandle::parse("<< /OCGs [] /D << /ON [] /OFF [] >> >>");
    // The first input's configuration name is used for the whole; getKeyIfDict gives null when
    // that input has no /D dictionary.
    QPDFObjectHandle name = all[0].getKey("/D").getKeyIfDict("/Name");
    if (name.isString()) merged.getKey("/D").replaceKey("/Name", Plain(out, name));
    bool alternativesDropped = false;
    for (QPDFObjectHandle properties : all) MergeLayers(out, properties, merged, &alternativesDropped);
    out.getRoot().replaceKey("/OCProperties", merged);
    if (alternativesDropped)
        parts.notes.push_back(
            "the layers' alternative configurations and automatic states (/Configs, /AS: the inputs' are not merged)");
}

// The output page a destination of source leads to, or null.
QPDFObjectHandle WrittenPage(const PartsSource& source, QPDFObjectHandle destination, std::uint32_t* index) {
    // The result has three cases: the output's page; null with *index set, when the page exists in
    // the input but was not written; and null with *index untouched, when the destination leads to
    // no page of source. CopyOpenAction words its note by the difference.
    QPDFObjectHandle page = DestinationPage(ResolvedDestination(*source.qpdf, destination));
    if (page.isNull()) return page;
    for (std::uint32_t i = 0; i < source.pages.size(); ++i) {
        if (source.pages[i].getObjGen() != page.getObjGen()) continue;
        *index = i;
        // written maps a page's index in the input to its page in the output, so an index without
        // an entry is a page left out.
        const auto written = source.written.find(i);
        return written == source.written.end() ? QPDFObjectHandle::newNull() : written->second;
    }
    return QPDFObjectHandle::newNull();
}

// A document has one open action, so the first source's is the one considered. A jump to a page is
// rebuilt for the output's page; any other action is copied as it is.
void CopyOpenAction(DocumentParts& parts) {
    const PartsSource& source = parts.sources[0];
    QPDF& out = *parts.out;
    QPDFObjectHandle action = source.qpdf->getRoot().getKey("/OpenAction");
    if (action.isNull()) return;
    // /OpenAction may be a destination itself (an array, or a name or string that stands for one)
    // or an action dictionary, of which only /GoTo leads to a page of the same document.
    const bool goTo = action.isArray() || action.isName() || action.isString() ||
                      (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"));
    if (!goTo) {
        out.getRoot().replaceKey("/OpenAction", CopyValue(out, action));
        return;
    }
    // This value survives WrittenPage only when no page was found. Otherwise index is 0-based, and
    // 4 is told as "page 5" in the note.
    std::uint32_t index = UINT32_MAX;
    QPDFObjectHandle destination = action.isDictionary() ? action.getKey("/D") : action;
    QPDFObjectHandle page = WrittenPage(source, destination, &index);
    if (page.isNull()) {
        parts.notes.push_back("the open action (/OpenAction: it leads to " +
                              (index == UINT32_MAX ? std::string("no page")
                                                   : source.path + " page " + std::to_string(index + 1) +
                                                         ", which is not in this output") +
                              ")");
        return;
    }
    // The destination cannot simply be copied, since it refers to the input's page object; it is
    // made again around the page that stands in the output.
    QPDFObjectHandle rebuilt = RebuiltDestination(out, ResolvedDestination(*source.qpdf, destination), page);
    // The form is kept: a bare destination stays bare, and a /GoTo dictionary is made anew with
    // only /S and /D.
    if (action.isDictionary()) {
        QPDFObjectHandle made = QPDFObjectHandle::parse("<< /S /GoTo >>");
        made.replaceKey("/D", rebuilt);
        rebuilt = made;
    }
    out.getRoot().replaceKey("/OpenAction", rebuilt);
}

// Takes the page mode, layout, viewer preferences and document JavaScript from the first source
// only, while language and tagging may come from a later one.
void CopyViewerSettings(DocumentParts& parts) {
    QPDF& out = *parts.out;
    QPDFObjectHandle root = out.getRoot();
    QPDFObjectHandle from = parts.sources[0].qpdf->getRoot();
    for (const char* key : {"/PageMode", "/PageLayout"})
        if (from.getKey(key).isName()) root.replaceKey(key, Plain(out, from.getKey(key)));
    QPDFObjectHandle preferences = from.getKey("/ViewerPreferences");
    if (preferences.isDictionary()) {
        QPDFObjectHandle copy = CopyValue(out, preferences);
        // An indirect copy may be referred to from elsewhere in the output, so the key is removed
        // from a direct shallow copy and the shared object stays whole.
        if (copy.isIndirect()) copy = copy.shallowCopy();
        if (copy.hasKey("/PrintPageRange")) {
            // Page numbers of the input: they would print other pages of the output.
            copy.removeKey("/PrintPageRange");
            parts.notes.push_back("the print page range of the viewer preferences (/PrintPageRange: it numbers "
                                  "the input's pages)");
        }
        root.replaceKey("/ViewerPreferences", copy);
    }
    // The language and tagging of the first input that has them; another input's language is noted.
    for (const char* key : {"/Lang", "/MarkInfo"}) {
        // The loop goes on after the key is set in order to compare the later inputs. With "en"
        // first and "de" second, "en" stays and "de" is noted; a differing /MarkInfo is passed
        // over without a note.
        for (PartsSource& source : parts.sources) {
            QPDFObjectHandle value = source.qpdf->getRoot().getKey(key);
            if (value.isNull()) continue;
            if (!root.hasKey(key))
                root.replaceKey(key, CopyValue(out, value));
            else if (std::string(key) == "/Lang" && value.isString() &&
                     value.getUTF8Value() != root.getKey(key).getUTF8Value())
                parts.notes.push_back("the language of " + source.path + " (/Lang " + value.getUTF8Value() +
                                      ": the first input's, " + root.getKey(key).getUTF8Value() + ", is kept)");
        }
    }
    QPDFObjectHandle javaScript = from.getKeyIfDict("/Names").getKeyIfDict("/JavaScript");
    if (!javaScript.isNull()) {
        // CopyAttachments may already have put /EmbeddedFiles into the output's /Names, so an
        // existing dictionary is extended and a new one made only when there is none.
        QPDFObjectHandle names = root.getKey("/Names");
        if (!names.isDictionary()) names = root.replaceKeyAndGetNew("/Names", QPDFObjectHandle::newDictionary());
        names.replaceKey("/JavaScript", CopyValue(out, javaScript));
    }
}

// The form's document-level entries of the first input that has a form;
// the fields themselves come with their widgets (PdfOutputDocument).
void CopyFormEntries(DocumentParts& parts) {
    // The form must be in the output before this runs. Without one no fields were brought over,
    // and the document-level entries would have nothing to apply to.
    QPDFObjectHandle form = parts.out->getRoot().getKey("/AcroForm");
    if (!form.isDictionary()) return;
    for (PartsSource& source : parts.sources) {
        QPDFObjectHandle from = source.qpdf->getRoot().getKey("/AcroForm");
        if (!from.isDictionary()) continue;
        // hasKey makes the first input with an integer /SigFlags win; later values are neither
        // merged nor noted.
        for (const char* key : {"/SigFlags"})
            if (from.getKey(key).isInteger() && !form.hasKey(key))
                form.replaceKey(key, Plain(*parts.out, from.getKey(key)));
        // These two are noted for each input that has them, unlike /SigFlags, which is carried
        // over.
        for (const char* key : {"/XFA", "/CO"})
            if (from.hasKey(key))
                parts.notes.push_back(std::string("the form's ") + (key[1] == 'X' ? "XFA forms" : "calculation order") +
                                      " of " + source.path + " (" + key + ": it names fields of pages left out)");
    }
}

// Adds a note for each kind of catalog entry and name tree that the output does not take over. The
// set keeps it to one note a key, which names the first source that has it.
void NoteOtherEntries(DocumentParts& parts) {
    std::set<std::string> noted;
    for (PartsSource& source : parts.sources) {
        QPDFObjectHandle root = source.qpdf->getRoot();
        for (const std::string& key : root.getKeys())
            if (kCatalogEntriesKept.count(key) == 0 && noted.insert(key).second)
                parts.notes.push_back("the catalog's " + key + " of " + source.path + " (not carried over)");
        // /Threads is in kCatalogEntriesKept only so that the loop above passes it by; it is not
        // copied, and gets this clearer message instead.
        if (root.hasKey("/Threads") && noted.insert("/Threads").second)
            parts.notes.push_back("the article threads of " + source.path + " (/Threads: not carried over)");
        QPDFObjectHandle names = root.getKey("/Names");
        if (!names.isDictionary()) continue;
        // The "/Names" prefix keeps name trees apart from catalog entries in the shared set, so a
        // tree and a catalog entry of the same name are each noted.
        for (const std::string& key : names.getKeys())
            if (kNameTreesKept.count(key) == 0 && noted.insert("/Names" + key).second)
                parts.notes.push_back("the name tree /Names " + key + " of " + source.path + " (not carried over)");
    }
}

}  // namespace

// Decides the version and the encryption of the output from its inputs. The version is the highest
// of any source, so that features copied from it are allowed, and 1.3 at the least.
WriterChoices ChooseWriting(DocumentParts& parts) {
    WriterChoices choices;
    choices.version = PDFVersion(1, 3);
    for (PartsSource& source : parts.sources) {
        int major = 1, minor = 3;
        const std::string header = source.qpdf->getPDFVersion();
        // The header version is read by position: "1.7" gives major 1 and minor 7. A string of
        // another shape leaves 1.3.
        if (header.size() >= 3 && header[1] == '.') {
            major = header[0] - '0';
            minor = std::atoi(header.c_str() + 2);
        }
        PDFVersion version(major, minor, source.qpdf->getExtensionLevel());
        // The catalog's /Version overrides the header when it is later.
        QPDFObjectHandle named = source.qpdf->getRoot().getKey("/Version");
        // The name includes its slash, so in "/1.7" the major digit is at index 1 and the minor
        // number starts at index 3.
        if (named.isName() && named.getName().size() >= 4 && named.getName()[2] == '.') {
            const PDFVersion catalog(named.getName()[1] - '0', std::atoi(named.getName().c_str() + 3));
            if (version < catalog) version = catalog;
        }
        if (choices.version < version) choices.version = version;
    }
    // Paths are collected in a set, so a file that was named twice still counts as one input.
    std::set<std::string> paths;
    bool images = false;
    for (const OutputPageOrigin& page : parts.pages) {
        if (page.source < 0)
            images = true;
        else
            paths.insert(parts.sources[static_cast<std::size_t>(page.source)].path);
    }
    // The input's encryption is kept only when the output's pages come from a single file and none
    // is an image page. The loop ends at the first encrypted source either way, so there is one
    // note at most.
    for (PartsSource& source : parts.sources) {
        if (!source.qpdf->isEncrypted()) continue;
        if (paths.size() == 1 && !images) {
            choices.encryptionFrom = source.qpdf;
            break;
        }
        parts.notes.push_back("the encryption of " + source.path + " (the output has pages of other inputs)");
        break;
    }
    return choices;
}

// Some steps depend on earlier ones: CopyViewerSettings adds to the /Names that CopyAttachments
// may have made, and CopyFormEntries expects the form to be in the output already. The notes
// collect in the order of these calls.
void CopyCatalogParts(DocumentParts& parts, const PDFVersion& version, bool encrypted) {
    // An output made of image pages alone has no source to copy from. Returning here also lets the
    // functions below read sources[0] without a check.
    if (parts.sources.empty()) return;
    CopyPageLabels(parts);
    CopyMetadata(parts, version, encrypted);
    CopyAttachments(parts);
    CopyLayers(parts);
    CopyOpenAction(parts);
    CopyViewerSettings(parts);
    CopyFormEntries(parts);
    NoteOtherEntries(parts);
}

// Reads the claim from the output's own metadata, so it gives the final answer only after
// CopyCatalogParts, which may have removed the claim. Missing metadata and the other parts of
// PDF/A give false.
bool KeepsPdfA1(QPDF& out) {
    const std::string xmp = Bytes(out.getRoot().getKey("/Metadata"));
    return PdfAProperty(xmp, "part") == "1";
}

}  // namespace blankpage::encode
