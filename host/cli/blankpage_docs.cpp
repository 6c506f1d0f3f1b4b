// blankpage_docs: writes what is made from the option table at build time
// (host/cli/CMakeLists.txt runs it; it is not installed).
//
//   blankpage_docs manual TEMPLATE OUT   the manual page: TEMPLATE with its OPTIONS filled in
//   blankpage_docs completion OUT        the bash completion script
//
// Exit status (ExitStatusOf, as blankpage's): 0 when OUT was written, 7
// when it could not be (or the template or the table cannot be used), 2 on
// a usage error.
#include "host/cli/exit_status.h"
#include "host/cli/option_completion.h"
#include "host/cli/option_manual.h"
#include "host/cli/option_table.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using blankpage::page::Failure;
using blankpage::page::Status;

// Tells failure; its exit status.
int Fail(const Status& failure) {
    std::fprintf(stderr, "blankpage_docs: %s\n", failure.message().c_str());
    return blankpage::cli::ExitStatusOf(failure);
}

Status WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return Status(Failure::Output, "cannot write " + path);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace blankpage::cli;
    const std::string mode = argc > 1 ? argv[1] : "";
    std::string text;
    std::string out;
    if (mode == "manual" && argc == 4) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in.is_open()) return Fail(Status(Failure::Output, std::string("cannot read the template ") + argv[2]));
        std::ostringstream templateText;
        templateText << in.rdbuf();
        const Status made = ManualPage(templateText.str(), OptionTable(), KTO_HOST_VERSION, &text);
        if (!made.ok()) return Fail(Status(Failure::Output, made.message()));
        out = argv[3];
    } else if (mode == "completion" && argc == 3) {
        const Status made = BashCompletion(OptionTable(), &text);
        if (!made.ok()) return Fail(Status(Failure::Output, made.message()));
        out = argv[2];
    } else {
        std::fprintf(stderr, "Usage: blankpage_docs manual TEMPLATE OUT | blankpage_docs completion OUT\n");
        return ExitStatusOf(Status(Failure::Usage, ""));
    }
    const Status written = WriteFile(out, text);
    return written.ok() ? ExitStatusOf(written) : Fail(written);
}
