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

page::Result<std::unique_ptr<OutputFile>> OutputFile::Create(const std::string& target, bool replace) {
    if (system::EntryExists(target)) {
        if (!replace)
            return page::Status(page::Failure::OutputTaken,
                                system::PathExists(target)
                                    ? "the file exists (use --force to replace it)"
                                    : "a symbolic link to a missing file (use --force to replace the link)");
        if (!system::IsSymbolicLink(target) && !system::IsRegularFile(target))
            return page::Status(page::Failure::Setup, "not a regular file");
    }
    page::Result<std::string> made = system::CreateUniqueFile(system::FolderOf(target), ".blankpage-");
    if (!made.ok()) return std::move(made).status();
    const std::string temporary = std::move(made).value();
    system::TrackTemporaryFile(temporary);  // removed even by an abrupt end
    return std::unique_ptr<OutputFile>(new OutputFile(target, temporary, replace));
}

OutputFile::~OutputFile() {
    if (!committed_) system::RemoveFile(temporary_);
    system::ForgetTemporaryFile(temporary_);
}

page::Status OutputFile::Commit(bool syncFolder) {
    // A link is replaced as a name; only a regular file passes its permissions on.
    if (replace_ && system::IsRegularFile(target_) && !system::IsSymbolicLink(target_)) {
        page::Status copied = system::CopyPermissions(target_, temporary_);
        if (!copied.ok())
            return std::move(copied).Prefixed("cannot give the new file the permissions of the one it replaces: ");
    }
    page::Status synced = system::SyncFile(temporary_);
    if (!synced.ok()) return std::move(synced).Prefixed("cannot write the file to disk: ");
    page::Status moved = system::MoveIntoPlace(temporary_, target_, replace_);
    if (!moved.ok()) return moved;
    committed_ = true;
    system::ForgetTemporaryFile(temporary_);
    if (syncFolder) {
        page::Status folderSynced = system::SyncFolder(system::FolderOf(target_));
        if (!folderSynced.ok())
            return std::move(folderSynced).Prefixed("moved into place, but its folder cannot be written to disk: ");
    }
    return {};
}

}  // namespace blankpage::encode
