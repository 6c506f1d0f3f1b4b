// OutputFile over the host's file services.
#include "host/encode/output_file.h"

#include "host/system/host_system.h"

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& target, bool replace, std::string* error) {
    if (!replace && host_system::PathExists(target)) {
        *error = "the file exists (use --force to replace it)";
        return nullptr;
    }
    if (host_system::PathExists(target) && !host_system::IsRegularFile(target)) {
        *error = "not a regular file";
        return nullptr;
    }
    const std::string temporary = host_system::CreateUniqueFile(FolderOf(target), ".blankpage-", error);
    if (temporary.empty()) return nullptr;
    host_system::TrackTemporaryFile(temporary);  // removed even by an abrupt end
    return std::unique_ptr<OutputFile>(new OutputFile(target, temporary, replace));
}

OutputFile::~OutputFile() {
    if (!committed_) host_system::RemoveFile(temporary_);
    host_system::ForgetTemporaryFile(temporary_);
}

bool OutputFile::Commit(std::string* error) {
    if (!host_system::MoveIntoPlace(temporary_, target_, replace_, error)) return false;
    committed_ = true;
    host_system::ForgetTemporaryFile(temporary_);
    return true;
}
