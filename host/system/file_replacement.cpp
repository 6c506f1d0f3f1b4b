// The outputs' services over the C library and std::filesystem, for POSIX
// and Windows alike.
#include "host/system/file_replacement.h"

#include "host/system/host_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define KTO_ISATTY _isatty
#define KTO_GETPID _getpid
#else
#include <unistd.h>
#define KTO_ISATTY isatty
#define KTO_GETPID getpid
#endif

namespace blankpage::system {

namespace {

page::Status OutputFailure(const std::string& what, int errorNumber) {
    return page::Status(page::Failure::Output, what + std::strerror(errorNumber));
}

page::Status OutputFailure(const std::string& what, const std::error_code& failure) {
    return page::Status(page::Failure::Output, what + failure.message());
}

}  // namespace

bool StandardOutputIsTerminal() { return KTO_ISATTY(1) != 0; }

std::string TemporaryFolder() {
    std::error_code failure;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(failure);
    return failure || folder.empty() ? std::string(".") : folder.string();
}

page::Status CopyFileToStandardOutput(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return OutputFailure("cannot read the file written: ", errno);
    std::fflush(stdout);
    char buffer[65536];
    std::size_t got = 0;
    int failure = 0;
    while (failure == 0 && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        if (std::fwrite(buffer, 1, got, stdout) != got) failure = errno != 0 ? errno : EIO;
    const bool readFailed = failure == 0 && std::ferror(file) != 0;
    const int readError = errno != 0 ? errno : EIO;
    std::fclose(file);
    if (readFailed) return OutputFailure("cannot read the file written: ", readError);
    if (failure == 0 && std::fflush(stdout) != 0) failure = errno != 0 ? errno : EIO;
    if (failure != 0) return OutputFailure("cannot write to standard output: ", failure);
    return {};
}

page::Status LinkBackup(const std::string& file, const std::string& backup, bool replace) {
    std::error_code failure;
    std::filesystem::create_hard_link(file, backup, failure);
    if (!failure) return {};
    if (failure != std::errc::file_exists) return OutputFailure("cannot make the backup " + backup + ": ", failure);
    if (!replace) return page::Status(page::Failure::OutputTaken, backup + " exists (use --force to replace it)");
    // A fresh name in the backup's folder, then renamed over the old backup.
    const std::string folder = FolderOf(backup).empty() ? std::string(".") : FolderOf(backup);
    const std::string stem = folder + "/.blankpage-backup-" + std::to_string(KTO_GETPID()) + "-";
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::string fresh = stem + std::to_string(attempt);
        std::filesystem::create_hard_link(file, fresh, failure);
        if (failure == std::errc::file_exists) continue;
        if (failure) return OutputFailure("cannot make the backup " + backup + ": ", failure);
        std::filesystem::rename(fresh, backup, failure);
        if (!failure) return {};
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        return OutputFailure("cannot make the backup " + backup + ": ", failure);
    }
    return page::Status(page::Failure::Output, "cannot make the backup " + backup + ": no free temporary name");
}

}  // namespace blankpage::system
