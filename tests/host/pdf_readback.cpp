// RawStream, PageImage and OutlineTitles over qpdf's objects;
// QpdfCheckPasses runs the qpdf program found at configure time
// (KTO_QPDF_TOOL).
#include "pdf_readback.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Gives tests an independent view of a written PDF. The first helpers walk objects of a file
// already loaded through qpdf, while the last two start qpdf as a separate process on a path, so
// the output must be completely written before they run.
std::string RawStream(QPDFObjectHandle stream) {
    std::shared_ptr<Buffer> data = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

QPDFObjectHandle PageImage(QPDFObjectHandle page) {
    // getKeyIfDict passes a null on, so a page lacking resources or images yields null.
    return page.getKey("/Resources").getKeyIfDict("/XObject").getKeyIfDict("/Im0");
}

namespace {

void AddTitles(QPDFOutlineObjectHelper item, const std::string& prefix, std::set<std::string>* titles) {
    // The set merges items whose full prefixed titles are equal.
    titles->insert(prefix + item.getTitle());
    for (QPDFOutlineObjectHelper& kid : item.getKids()) AddTitles(kid, prefix + item.getTitle() + "/", titles);
}

}  // namespace

std::set<std::string> OutlineTitles(QPDF& pdf) {
    std::set<std::string> titles;
    for (QPDFOutlineObjectHelper& item : QPDFOutlineDocumentHelper(pdf).getTopLevelOutlines())
        AddTitles(item, "", &titles);
    return titles;
}

bool QpdfCheckPasses(const std::string& path) {
    const std::string command = std::string(KTO_QPDF_TOOL) + " --check '" + path + "' > /dev/null 2>&1";
    // qpdf exits with 3 for warnings alone, so those fail the check too.
    return std::system(command.c_str()) == 0;
}

bool QpdfLinearizationPasses(const std::string& path) {
    // qpdf ends well on a file that is not linearized too; its words tell.
    const std::string command = std::string(KTO_QPDF_TOOL) + " --check-linearization '" + path + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe == nullptr) return false;
    std::string said;
    char block[512];
    // Draining the pipe to its end lets qpdf finish before its status is collected.
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe.get())) > 0;) said.append(block, got);
    // release() gives up ownership, so the stream is closed once and its exit status can be
    // tested.
    return pclose(pipe.release()) == 0 && said.find("no linearization errors") != std::string::npos;
}
