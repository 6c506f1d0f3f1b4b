// OutputFile over the host's file services, and the table of output names.
#include "host/encode/output_file.h"

#include "host/system/host_system.h"

#include <cctype>

namespace blankpage::encode {

namespace {

struct NamedFormat {
    OutputRole role;
    const char* ending;  // lower case, with its dot
    OutputFormat format;
};

// Every ending an output may have; a new output format is one more line.
constexpr NamedFormat kNamedFormats[] = {
    {OutputRole::Pages, ".pdf", OutputFormat::Pdf},    {OutputRole::Pages, ".tif", OutputFormat::Tiff},
    {OutputRole::Pages, ".tiff", OutputFormat::Tiff},  {OutputRole::Picture, ".png", OutputFormat::Png},
    {OutputRole::Report, ".html", OutputFormat::Html}, {OutputRole::Report, ".htm", OutputFormat::Html},
};

bool EndsWithIgnoringCase(const std::string& text, const std::string& ending) {
    if (text.size() < ending.size()) return false;
    for (std::size_t i = 0; i < ending.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - ending.size() + i])) != ending[i]) return false;
    return true;
}

}  // namespace

OutputFormat OutputFormatFromName(const std::string& path, OutputRole role) {
    for (const NamedFormat& named : kNamedFormats)
        if (named.role == role && EndsWithIgnoringCase(path, named.ending)) return named.format;
    return OutputFormat::Unknown;
}

std::string AcceptedEndings(OutputRole role) {
    std::string phrase, last;
    for (const NamedFormat& named : kNamedFormats) {
        if (named.role != role) continue;
        if (!last.empty()) phrase += phrase.empty() ? last : ", " + last;
        last = named.ending;
    }
    return phrase.empty() ? last : phrase + " or " + last;
}

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& target, bool replace, std::string* error) {
    if (system::EntryExists(target)) {
        if (!replace) {
            *error = system::PathExists(target) ? "the file exists (use --force to replace it)"
                                                : "a symbolic link to a missing file (use --force to replace the link)";
            return nullptr;
        }
        if (!system::IsSymbolicLink(target) && !system::IsRegularFile(target)) {
            *error = "not a regular file";
            return nullptr;
        }
    }
    page::Result<std::string> made = system::CreateUniqueFile(system::FolderOf(target), ".blankpage-");
    if (!made.ok()) {
        *error = made.status().message();
        return nullptr;
    }
    const std::string temporary = std::move(made).value();
    system::TrackTemporaryFile(temporary);  // removed even by an abrupt end
    return std::unique_ptr<OutputFile>(new OutputFile(target, temporary, replace));
}

OutputFile::~OutputFile() {
    if (!committed_) system::RemoveFile(temporary_);
    system::ForgetTemporaryFile(temporary_);
}

bool OutputFile::Commit(std::string* error, bool syncFolder) {
    // A link is replaced as a name; only a regular file passes its permissions on.
    if (replace_ && system::IsRegularFile(target_) && !system::IsSymbolicLink(target_)) {
        const page::Status copied = system::CopyPermissions(target_, temporary_);
        if (!copied.ok()) {
            *error = "cannot give the new file the permissions of the one it replaces: " + copied.message();
            return false;
        }
    }
    const page::Status synced = system::SyncFile(temporary_);
    if (!synced.ok()) {
        *error = "cannot write the file to disk: " + synced.message();
        return false;
    }
    const page::Status moved = system::MoveIntoPlace(temporary_, target_, replace_);
    if (!moved.ok()) {
        *error = moved.message();
        return false;
    }
    committed_ = true;
    system::ForgetTemporaryFile(temporary_);
    if (syncFolder) {
        const page::Status folderSynced = system::SyncFolder(system::FolderOf(target_));
        if (!folderSynced.ok()) {
            *error = "moved into place, but its folder cannot be written to disk: " + folderSynced.message();
            return false;
        }
    }
    return true;
}

}  // namespace blankpage::encode
