// ReadPasswordFile: the file read whole (a password file is one short line),
// cut at the first line end.
#include "host/cli/password_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace blankpage::cli {

std::string PasswordFileOf(const std::string& optionValue, const char* variableValue) {
    if (!optionValue.empty()) return optionValue;
    return variableValue != nullptr ? std::string(variableValue) : std::string();
}

page::Result<std::string> ReadPasswordFile(const std::string& path) {
    auto failed = [&path](int error) {
        return page::Status(page::Failure::Usage,
                            "cannot read the password file " + path + ": " + std::strerror(error));
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (file == nullptr) return failed(errno);
    std::string text;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;) {
        text.append(block, got);
        if (text.find('\n') != std::string::npos) break;  // the first line is all that is read
    }
    if (std::ferror(file.get())) return failed(errno != 0 ? errno : EIO);
    const std::size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

}  // namespace blankpage::cli
