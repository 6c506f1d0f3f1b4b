// The outputs' services over the C library and std::filesystem, for POSIX
// and Windows alike.
#include "host/system/file_replacement.h"

#include "host/system/host_system.h"
#include "host/system/temporary_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#define KTO_ISATTY _isatty
#else
#include <unistd.h>
#define KTO_ISATTY isatty
#endif

namespace blankpage::system {

namespace {

// The text in what must end with its own separator, because the system's words are appended to it
// directly.
page::Status OutputFailure(const std::string& what, int errorNumber) {
    return page::Status(page::Failure::Output, what + std::strerror(errorNumber));
}

page::Status OutputFailure(const std::string& what, const std::error_code& failure) {
    return page::Status(page::Failure::Output, what + failure.message());
}

}  // namespace

// Descriptor 1 is standard output. Windows' _isatty promises only a nonzero value, not 1, hence
// the comparison with 0.
bool StandardOutputIsTerminal() { return KTO_ISATTY(1) != 0; }

std::string TemporaryFolder() {
    std::error_code failure;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(failure);
    // Falls back to the current folder when the lookup fails, so callers never get an empty path.
    return failure || folder.empty() ? std::string(".") : folder.string();
}

page::Status CopyDescriptorToStandardOutput(int fd) {
    std::fflush(stdout);
    char buffer[65536];
    // Advances only after a block is written: a file of 100000 bytes is read as 65536, then 34464,
    // then 0, which ends the loop.
    long long offset = 0;
    for (;;) {
#ifdef _WIN32
        const long long got =
            _lseeki64(fd, offset, SEEK_SET) < 0 ? -1 : _read(fd, buffer, static_cast<unsigned>(sizeof buffer));
#else
        const long long got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
#endif
        // An interrupted read moved nothing, so the same offset is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return OutputFailure("cannot read the file written: ", errno);
        if (got == 0) break;
        // Cleared so that a short fwrite which sets no errno is reported as EIO instead of an
        // older, unrelated error.
        errno = 0;
        if (std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout) != static_cast<std::size_t>(got))
            return OutputFailure("cannot write it: ", errno != 0 ? errno : EIO);
        offset += got;
    }
    // The last bytes may still sit in stdio's buffer, so a full disk or closed pipe may show only
    // here.
    if (std::fflush(stdout) != 0) return OutputFailure("cannot write it: ", errno != 0 ? errno : EIO);
    return {};
}

page::Status LinkBackup(const std::string& file, const std::string& backup, bool replace) {
    std::error_code failure;
    // Linking first, without asking whether the name is free, makes the check and the creation one
    // step.
    std::filesystem::create_hard_link(file, backup, failure);
    if (!failure) return {};
    if (failure != std::errc::file_exists) return OutputFailure("cannot make the backup " + backup + ": ", failure);
    if (!replace) return page::Status(page::Failure::OutputTaken, backup + " exists (use --force to replace it)");
    // A fresh name in the backup's folder, then renamed over the old backup;
    // a temporary's name, so that the next run removes it should this one
    // be killed in between.
    const std::string folder = FolderOf(backup).empty() ? std::string(".") : FolderOf(backup);
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::string fresh = folder + "/" +
                                  MakeTemporaryName(ThisProcessOwner(), "backup" + std::to_string(attempt));
        // A successful call clears failure, which still holds file_exists from the attempt before.
        std::filesystem::create_hard_link(file, fresh, failure);
        if (failure == std::errc::file_exists) continue;
        if (failure) return OutputFailure("cannot make the backup " + backup + ": ", failure);
        std::filesystem::rename(fresh, backup, failure);
        if (!failure) return {};
        // A separate code keeps the rename's error for the message below.
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        return OutputFailure("cannot make the backup " + backup + ": ", failure);
    }
    // Reached only when all 1000 names, backup0 to backup999, were taken.
    return page::Status(page::Failure::Output, "cannot make the backup " + backup + ": no free temporary name");
}

}  // namespace blankpage::system
