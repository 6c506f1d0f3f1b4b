// The PDF writer's file source against qpdf's own (FileInputSource), the
// plain reference: the same bytes, positions, offsets and refusals for
// seeded runs of every operation qpdf uses, and the same document and
// output from a whole PDF, a damaged one (rebuilt from its objects) among
// them.
#include "fixtures/pdf_fixtures.h"
#include "host/encode/pdf_file_source.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/FileInputSource.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

using namespace blankpage::encode;

namespace {

// What one operation gave: its bytes or value, the position after it, the
// source's last offset, and whether it threw.
struct Step {
    std::string bytes;
    long long value = 0;
    long long position = 0;
    long long lastOffset = 0;
    bool threw = false;

    bool operator==(const Step& other) const {
        return bytes == other.bytes && value == other.value && position == other.position &&
               lastOffset == other.lastOffset && threw == other.threw;
    }
};

std::string Describe(const Step& step) {
    return "bytes " + std::to_string(step.bytes.size()) + " value " + std::to_string(step.value) + " at " +
           std::to_string(step.position) + " last " + std::to_string(step.lastOffset) + (step.threw ? " threw" : "");
}

// Operation op (with its arguments) on source.
Step Apply(InputSource& source, int op, long long offset, std::size_t length) {
    Step step;
    try {
        switch (op) {
            case 0: source.seek(offset, SEEK_SET); break;
            case 1: source.seek(offset, SEEK_CUR); break;
            case 2: source.seek(offset, SEEK_END); break;
            case 3: {
                std::string bytes(length, '\0');
                bytes.resize(source.read(bytes.data(), length));
                step.bytes = bytes;
                break;
            }
            case 4: {  // qpdf gives back the byte it has just read
                char c = 0;
                if (source.read(&c, 1) == 1) source.unreadCh(c);
                step.bytes.assign(1, c);
                break;
            }
            case 5: step.value = source.findAndSkipNextEOL(); break;
            case 6: step.bytes = source.readLine(length); break;
            case 7: source.rewind(); break;
            default: step.value = source.tell(); break;
        }
    } catch (const std::exception&) {
        step.threw = true;
    }
    step.position = source.tell();
    step.lastOffset = source.getLastOffset();
    return step;
}

}  // namespace

TEST(PdfFileSource, EveryOperationAgreesWithQpdfsOwnFileSource) {
    TempFolder folder;
    // Lines of every length with every kind of end (\r, \n, \r\n, runs of
    // them), over several windows, and a file smaller than one window.
    std::mt19937 random(11);
    std::string big;
    while (big.size() < 300000) {
        big.append(random() % 3 == 0 ? random() % 20000 : random() % 90, static_cast<char>('a' + random() % 26));
        static const char* const kEnds[] = {"\n", "\r", "\r\n", "\n\n\r", "\r\r\n\n"};
        big += kEnds[random() % 5];
    }
    const std::string small = "%PDF-1.4\r\n%\xe2\xe3\r\n1 0 obj\n<< >>\nendobj\r";
    for (const std::string& bytes : {big, small}) {
        const std::string path = folder.Path("lines.bin");
        WriteWholeFile(path, bytes);
        const long long size = static_cast<long long>(bytes.size());
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", size " + std::to_string(size));
            FileInputSource reference(path.c_str());
            std::shared_ptr<InputSource> ours = OpenPdfFileSource(path);
            EXPECT_EQ(ours->getName(), reference.getName());
            std::mt19937 ops(seed);
            for (int i = 0; i < 1500; ++i) {
                const int op = static_cast<int>(ops() % 10);
                // Offsets inside, at and past the end, and before the start.
                const long long offset = static_cast<long long>(ops() % static_cast<std::uint32_t>(size + 200)) -
                                         (op == 0 ? 0 : 100) - (ops() % 50 == 0 ? size + 500 : 0);
                static const std::size_t kLengths[] = {0, 1, 2, 7, 100, 4096, 10240, 65536, 70000, 400000};
                const std::size_t length = kLengths[ops() % 10];
                const Step expected = Apply(reference, op, offset, length);
                const Step got = Apply(*ours, op, offset, length);
                ASSERT_TRUE(got == expected) << "operation " << op << " (" << offset << ", " << length << ") #" << i
                                             << ": " << Describe(got) << ", qpdf's: " << Describe(expected);
            }
        }
    }
    EXPECT_THROW(OpenPdfFileSource(folder.Path("none.pdf")), std::runtime_error);
}

TEST(PdfFileSource, DocumentsReadThroughItAreWrittenTheSame) {
    TempFolder folder;
    std::string error;
    const std::vector<ImageCase> cases = ImageCases(96, 64);
    PdfSampleDocument document;
    for (const ImageCase& c : cases) document.pages.push_back(ScannedDocument(c.image, 150).pages[0]);
    document.title = "Every codec";
    const std::string intact = folder.Path("intact.pdf");
    ASSERT_TRUE(WriteSamplePdf(intact, document, &error)) << error;
    // The same file with its cross-reference table lost: qpdf rebuilds it
    // by reading the file line by line.
    std::string bytes = ReadWholeFile(intact);
    const std::size_t xref = bytes.rfind("startxref");
    ASSERT_NE(xref, std::string::npos);
    bytes.replace(xref, std::string::npos, "startxref\n999999\n%%EOF\n");
    const std::string damaged = folder.Path("damaged.pdf");
    WriteWholeFile(damaged, bytes);
    for (const std::string& path : {intact, damaged}) {
        SCOPED_TRACE(path);
        auto written = [](QPDF& pdf) {
            Pl_Buffer buffer("written");
            QPDFWriter writer(pdf);
            writer.setOutputPipeline(&buffer);
            writer.setStaticID(true);
            writer.setCompressStreams(false);
            writer.setDecodeLevel(qpdf_dl_none);
            writer.setObjectStreamMode(qpdf_o_generate);
            writer.write();
            std::unique_ptr<Buffer> data(buffer.getBuffer());
            return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        };
        QPDF reference, ours;
        reference.setSuppressWarnings(true);
        ours.setSuppressWarnings(true);
        reference.processFile(path.c_str());
        ours.processInputSource(OpenPdfFileSource(path));
        EXPECT_EQ(ours.getAllPages().size(), cases.size());
        EXPECT_EQ(ours.getWarnings().size(), reference.getWarnings().size());
        EXPECT_EQ(written(ours), written(reference));
    }
}
