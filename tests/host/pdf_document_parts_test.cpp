// blankpage end to end on what a PDF output keeps of its inputs beyond the
// pages: the summary line of each part it does not keep and why, the JSON
// field of a removed page's annotations, the password of encrypted inputs
// (--password-file, BLANKPAGE_PASSWORD_FILE: read, and found in no output,
// message, log or worker's command line) and --linearize. The parts kept
// are checked against qpdf's page selection by tests/pdf_parts.
#include "fixtures/pdf_fixtures.h"
#include "fixtures/variant_catalog.h"
#include "host_test_support.h"
#include "pdf_readback.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kWidth = 600, kHeight = 780, kDpi = 150;
const char* const kPassword = "Pw-7f3c-s3cret";

// A document of scanned pages: content, blank, content.
PdfSampleDocument ThreePages() {
    PdfSampleDocument document;
    PdfSampleImage text;
    for (ImageCase& c : ImageCases(kWidth, kHeight))
        if (c.name == "ccitt-g4") text = c.image;
    for (const PdfSampleImage& image : {text, WhiteFaxImage(kWidth, kHeight), text})
        document.pages.push_back(ScannedDocument(image, kDpi).pages[0]);
    return document;
}

// path changed by change(pdf) and written again (qpdf).
void Rewrite(const std::string& path, const std::function<void(QPDF&)>& change) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    change(pdf);
    const std::string changed = path + ".new";
    QPDFWriter writer(pdf, changed.c_str());
    writer.write();
    std::rename(changed.c_str(), path.c_str());
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Json> Records(const std::string& out) {
    std::vector<Json> records;
    for (const std::string& line : Lines(out))
        if (!line.empty()) records.push_back(Json::parse(line));
    return records;
}

struct SummaryCase {
    const char* name;
    std::function<void(QPDF&)> change;  // made to the first input
    bool twoInputs;                     // a second, plain input after it
    const char* notKept;                // the summary's words for what the output does not keep
};

TEST(PdfDocumentParts, EachPartTheOutputCannotKeepIsNamedInOneSummaryLine) {
    const SummaryCase cases[] = {
        {"open action to a removed page",
         [](QPDF& pdf) {
             QPDFObjectHandle action = QPDFObjectHandle::parse("<< /S /GoTo /D [null /Fit] >>");
             action.getKey("/D").setArrayItem(0, pdf.getAllPages()[1]);
             pdf.getRoot().replaceKey("/OpenAction", action);
         },
         false, "the open action (/OpenAction: it leads to IN page 2, which is not in this output)"},
        {"XMP metadata the inputs do not share",
         [](QPDF& pdf) {
             pdf.getRoot().replaceKey("/Metadata", pdf.makeIndirectObject(QPDFObjectHandle::newStream(
                                                       &pdf, "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>")));
         },
         true, "the XMP metadata (/Metadata: the inputs' differ)"},
        {"an article thread", [](QPDF& pdf) { pdf.getRoot().replaceKey("/Threads", QPDFObjectHandle::newArray()); },
         false, "the article threads of IN (/Threads: not carried over)"},
        {"a catalog entry not carried over",
         [](QPDF& pdf) { pdf.getRoot().replaceKey("/Legal", QPDFObjectHandle::newDictionary()); }, false,
         "the catalog's /Legal of IN (not carried over)"},
    };
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string input = PdfFile(folder, "in.pdf", ThreePages());
        const std::string other = PdfFile(folder, "other.pdf", ThreePages());
        Rewrite(input, c.change);
        const std::string out = folder.Path("out.pdf");
        std::vector<std::string> arguments = {"--quiet", "--remove-blank", out, input};
        if (c.twoInputs) arguments.push_back(other);
        const RunResult run = RunBlankpage(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string notKept = c.notKept;
        const std::size_t in = notKept.find("IN");
        if (in != std::string::npos) notKept.replace(in, 2, input);
        int lines = 0;
        for (const std::string& line : Lines(run.err))
            lines += Contains(line, "blankpage: " + out + ": not kept from the inputs: ") ? 1 : 0;
        EXPECT_EQ(lines, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, notKept)) << run.err;
        EXPECT_TRUE(QpdfCheckPasses(out));
    }
    // An output that keeps everything says nothing of the kind.
    TempFolder folder;
    const std::string input = PdfFile(folder, "in.pdf", ThreePages());
    const RunResult run = RunBlankpage({"--quiet", "--remove-blank", folder.Path("out.pdf"), input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(Contains(run.err, "not kept")) << run.err;
}

TEST(PdfDocumentParts, ARemovedPageWithNotesIsNamedAndItsRecordSaysSo) {
    TempFolder folder;
    const std::string input = PdfFile(folder, "in.pdf", ThreePages());
    // A hidden note (and its pop-up) on the blank page 2, a link and a note on page 3.
    Rewrite(input, [](QPDF& pdf) {
        std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
        QPDFObjectHandle note = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text /F 2 /Rect [10 10 20 20] /Contents (kept?) >>"));
        QPDFObjectHandle popup = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Popup /F 2 /Rect [30 30 90 90] >>"));
        popup.replaceKey("/Parent", note);
        note.replaceKey("/Popup", popup);
        QPDFObjectHandle stamp = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Stamp /F 2 /Rect [10 40 20 50] >>"));
        pages[1].replaceKey("/Annots", QPDFObjectHandle::newArray({note, popup, stamp}));
        QPDFObjectHandle kept = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text /F 2 /Rect [10 10 20 20] >>"));
        pages[2].replaceKey("/Annots", QPDFObjectHandle::newArray({kept}));
    });
    const std::string out = folder.Path("out.pdf");
    const RunResult run = RunBlankpage({"--quiet", "--json", "--remove-blank", out, input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Json> records = Records(run.out);
    ASSERT_EQ(records.size(), 3u) << run.out;
    EXPECT_EQ(records[1]["removed_annotations"], Json::array({"Text", "Stamp"})) << records[1];
    // A new field comes at the end of the record, before the page's
    // rotation (and the file's hash, which came later).
    const std::string line = Lines(run.out)[1];
    const std::string field = ",\"removed_annotations\":[\"Text\",\"Stamp\"],\"rotation\":0,\"file_sha256\":\"";
    const std::size_t hashField = 64 + 2;  // the hex digits, the closing quote and brace
    EXPECT_EQ(line.rfind(field), line.size() - field.size() - hashField) << line;
    EXPECT_FALSE(records[0].contains("removed_annotations"));
    EXPECT_FALSE(records[2].contains("removed_annotations"));  // kept with its note
    EXPECT_TRUE(Contains(run.err, "blankpage: " + out +
                                      ": not kept from the inputs: the annotations of the pages "
                                      "removed (" +
                                      input + " page 2: Text, Stamp)"))
        << run.err;
    // The blank pages' own output keeps them: nothing is said of it.
    const std::string blanks = folder.Path("blanks.pdf");
    const RunResult only = RunBlankpage({"--quiet", "--json", "--blank-pages", blanks, input});
    ASSERT_EQ(only.exitCode, 0) << only.err;
    EXPECT_FALSE(Contains(only.out, "removed_annotations")) << only.out;
    EXPECT_FALSE(Contains(only.err, "not kept")) << only.err;
}

// The pids of the processes whose parent is parent.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) children.push_back(pid);
    }
    closedir(proc);
    return children;
}

TEST(PdfDocumentParts, AnEncryptedInputOpensWithThePasswordFileAndThePasswordIsNeverShown) {
    TempFolder folder;
    PdfSampleDocument document = ThreePages();
    document.userPassword = kPassword;
    document.ownerPassword = "owner-password";
    const std::string input = PdfFile(folder, "locked.pdf", document);
    const std::string passwordFile = folder.Path("password.txt");
    std::ofstream(passwordFile) << kPassword << "\r\n";
    const std::string out = folder.Path("out.pdf");

    // Without the password: today's refusal.
    const RunResult refused = RunBlankpage({"--quiet", input});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(Contains(refused.err, input + ": the PDF file is encrypted and needs a password")) << refused.err;

    // With it: read, and the output keeps the encryption (AES-256, the same user password).
    const RunResult run = RunBlankpage(
        {"--quiet", "--json", "--password-file", passwordFile, "--linearize", "--remove-blank", out, input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Records(run.out).size(), 3u);
    QPDF written;
    EXPECT_ANY_THROW(written.processFile(out.c_str(), ""));
    QPDF opened;
    opened.processFile(out.c_str(), kPassword);
    int R = 0, P = 0;
    EXPECT_TRUE(opened.isEncrypted(R, P));
    EXPECT_EQ(R, 6);
    EXPECT_EQ(opened.getAllPages().size(), 2u);
    for (const std::string& text : {run.out, run.err, ReadAll(out)}) EXPECT_FALSE(Contains(text, kPassword));

    // Through the environment variable, in worker processes, with a --resume log: the
    // password is in no line, no log and no worker's command line or environment.
    const std::string log = folder.Path("runs.jsonl");
    const std::string script = folder.Path("slow.lua");
    std::ofstream(script) << "function JudgePage(page) for i = 1, 4000000 do end return IsBlankPage(page.bitmap) end\n";
    PdfSampleDocument many = ThreePages();
    for (int i = 0; i < 5; ++i)
        for (int page = 0; page < 3; ++page) many.pages.push_back(many.pages[static_cast<std::size_t>(page)]);
    many.userPassword = kPassword;
    const std::string longer = PdfFile(folder, "longer.pdf", many);
    setenv("BLANKPAGE_PASSWORD_FILE", passwordFile.c_str(), 1);
    Child child({"--quiet", "--jobs", "2", "--script", script, "--resume", log, longer});
    unsetenv("BLANKPAGE_PASSWORD_FILE");
    std::set<pid_t> seen;
    std::string workerCommands;
    for (int tries = 0; tries < 4000 && seen.size() < 2; ++tries) {
        for (pid_t worker : ChildrenOf(child.Pid())) {
            const std::string commandLine = ReadAll("/proc/" + std::to_string(worker) + "/cmdline");
            if (commandLine.empty()) continue;
            seen.insert(worker);
            workerCommands += commandLine + ReadAll("/proc/" + std::to_string(worker) + "/environ");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const RunResult resumed = child.Finish();
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(seen.size(), 2u) << "the workers were not seen";
    EXPECT_FALSE(Contains(workerCommands, kPassword));
    EXPECT_TRUE(Contains(workerCommands, "BLANKPAGE_PASSWORD_FILE=" + passwordFile));  // the name of the file only
    EXPECT_EQ(Records(ReadAll(log)).size(), many.pages.size());
    for (const std::string& text : {resumed.out, resumed.err, ReadAll(log)}) EXPECT_FALSE(Contains(text, kPassword));

    // A password file that cannot be read is a usage error naming the file.
    const RunResult missing = RunBlankpage({"--quiet", "--password-file", folder.Path("none.txt"), input});
    EXPECT_EQ(missing.exitCode, 2) << missing.err;
    EXPECT_TRUE(Contains(missing.err, "cannot read the password file " + folder.Path("none.txt"))) << missing.err;
}

TEST(PdfDocumentParts, LinearizeWritesALinearizedFileQpdfChecks) {
    TempFolder folder;
    const std::string input = PdfFile(folder, "in.pdf", ThreePages());
    const std::string plain = folder.Path("plain.pdf"), linear = folder.Path("linear.pdf");
    ASSERT_EQ(RunBlankpage({"--quiet", "--remove-blank", plain, input}).exitCode, 0);
    const RunResult run = RunBlankpage({"--quiet", "--linearize", "--remove-blank", linear, input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(QpdfLinearizationPasses(linear));
    EXPECT_FALSE(QpdfLinearizationPasses(plain));  // not linearized without it
    EXPECT_TRUE(QpdfCheckPasses(linear));
}

}  // namespace
