// blankpage_docs: writes what is made from the option table at build time
// (host/cli/CMakeLists.txt runs it; it is not installed).
//
//   blankpage_docs manual TEMPLATE OUT   the manual page: TEMPLATE with its OPTIONS filled in
//   blankpage_docs completion OUT        the bash completion script
//
// Exit status 0 when OUT was written, 1 when it could not be, 2 on a usage error.
#include "host/cli/option_completion.h"
#include "host/cli/option_manual.h"
#include "host/cli/option_table.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "blankpage_docs: %s\n", text.c_str());
    return 1;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace blankpage::cli;
    const std::string mode = argc > 1 ? argv[1] : "";
    std::string text, error;
    std::string out;
    if (mode == "manual" && argc == 4) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in.is_open()) return Fail(std::string("cannot read the template ") + argv[2]);
        std::ostringstream templateText;
        templateText << in.rdbuf();
        if (!ManualPage(templateText.str(), OptionTable(), KTO_HOST_VERSION, &text, &error)) return Fail(error);
        out = argv[3];
    } else if (mode == "completion" && argc == 3) {
        if (!BashCompletion(OptionTable(), &text, &error)) return Fail(error);
        out = argv[2];
    } else {
        std::fprintf(stderr, "Usage: blankpage_docs manual TEMPLATE OUT | blankpage_docs completion OUT\n");
        return 2;
    }
    if (!WriteFile(out, text)) return Fail("cannot write " + out);
    return 0;
}
