// OutputFile over the host's file services, and the table of output names.
#include "host/encode/output_file.h"

#include "host/system/file_replacement.h"
#include "host/system/host_system.h"

#include <cctype>

namespace blankpage::encode {

namespace {

// Builds an output in a temporary file and moves it to its final name only once it is complete,
// and maps name endings to formats through one table. Create checks the name and makes the
// temporary file in the target's folder; bytes then arrive through Write or a descriptor from
// WriterDescriptor. Seal finishes the file, after which writing, restarting and copying out are
// refused. Commit seals if that has not been done and then moves the file, while
// CopyToStandardOutput sends the contents out without moving anything.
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

// Only text is lowered, so ending must already be lower case. For "Report.PDF" and ".pdf" the
// comparison starts at index 6. The cast matters because tolower is undefined for negative char
// values.
bool EndsWithIgnoringCase(const std::string& text, const std::string& ending) {
    if (text.size() < ending.size()) return false;
    for (std::size_t i = 0; i < ending.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - ending.size() + i])) != ending[i]) return false;
    return true;
}

}  // namespace

// The role has to match as well: a ".png" name is Unknown when asked for as Pages.
OutputFormat OutputFormatFromName(const std::string& path, OutputRole role) {
    for (const NamedFormat& named : kNamedFormats)
        if (named.role == role && EndsWithIgnoringCase(path, named.ending)) return named.format;
    return OutputFormat::Unknown;
}

// Holds back the latest ending in last so that it can be joined with "or". For Pages, phrase grows
// to ".pdf", then ".pdf, .tif", and the result is ".pdf, .tif or .tiff"; Picture has a single
// ending and gives ".png".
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
    const std::string name = system::NameOf(target);
    if (name.empty() || name == "." || name == "..") return page::Status(page::Failure::Setup, "not a file's name");
    page::Result<std::shared_ptr<system::Folder>> folder = system::Folder::Open(system::FolderOf(target));
    if (!folder.ok()) return std::move(folder).status().Prefixed("cannot open its folder: ");
    page::Result<std::unique_ptr<OutputFile>> file = Create(std::move(folder).value(), name, replace);
    // target_ ends up as the path the caller gave, not the one put together from folder and name.
    if (file.ok()) file.value()->target_ = target;
    return file;
}

page::Result<std::unique_ptr<OutputFile>> OutputFile::Create(std::shared_ptr<system::Folder> folder,
                                                             const std::string& name, bool replace) {
    const system::EntryFacts taken = folder->Inspect(name);
    // Without replace, even a link that leads nowhere counts as taken. With it, a regular file or
    // a link may be replaced, but a folder or device is still refused.
    if (taken.exists) {
        if (!replace)
            return page::Status(page::Failure::OutputTaken,
                                !taken.link || taken.linkResolves
                                    ? "the file exists (use --force to replace it)"
                                    : "a symbolic link to a missing file (use --force to replace the link)");
        if (!taken.link && !taken.regularFile) return page::Status(page::Failure::Setup, "not a regular file");
    }
    // Has to come before folder is moved into the temporary file below.
    std::string target = folder->PathOf(name);
    page::Result<std::unique_ptr<system::TemporaryFile>> made = system::TemporaryFile::Create(std::move(folder));
    if (!made.ok()) return std::move(made).status().Prefixed("cannot make its temporary file: ");
    return std::unique_ptr<OutputFile>(new OutputFile(std::move(target), name, std::move(made).value(), replace));
}

OutputFile::~OutputFile() = default;  // the temporary file goes with its object unless moved

page::Status OutputFile::Write(const std::string& bytes) {
    if (sealed_) return OutputError("the file is complete already");
    return temporary_->Write(bytes.data(), bytes.size());
}

page::Status OutputFile::Restart() {
    if (sealed_) return OutputError("the file is complete already");
    return temporary_->Restart();
}

page::Result<int> OutputFile::WriterDescriptor() const {
    if (sealed_) return OutputError("the file is complete already");
    return temporary_->DuplicateDescriptor();
}

// Calling it again after success does nothing. sealed_ is set only when every step has worked, so
// after a failure Commit stops before the move.
page::Status OutputFile::Seal() {
    if (sealed_) return {};
    // Only a regular file passes its permissions on; a link is replaced as a name.
    if (replace_) {
        page::Status copied = temporary_->TakeAccessOf(name_);
        if (!copied.ok())
            return std::move(copied).Prefixed("cannot give the new file the permissions of the one it replaces: ");
    }
    // The data goes to disk before Commit renames the file, so that a crash does not leave the
    // final name on contents never written out.
    page::Status synced = temporary_->Sync();
    if (synced.ok()) synced = temporary_->Close();
    if (!synced.ok()) return std::move(synced).Prefixed("cannot write the file to disk: ");
    sealed_ = true;
    return {};
}

page::Status OutputFile::Commit(bool syncFolder) {
    page::Status sealed = Seal();
    if (!sealed.ok()) return sealed;
    page::Status moved = temporary_->MoveTo(name_, replace_);
    if (!moved.ok()) return moved;
    if (syncFolder) {
        // The rename itself lasts through a crash only once the folder is synced. A failure here
        // comes after the move, so the new file is already in place although an error is returned.
        page::Status folderSynced = temporary_->folder().Sync();
        if (!folderSynced.ok())
            return std::move(folderSynced).Prefixed("moved into place, but its folder cannot be written to disk: ");
    }
    return {};
}

// Must come before Seal, which closes the temporary file.
page::Status OutputFile::CopyToStandardOutput() {
    if (sealed_) return OutputError("the file is complete already");
    page::Result<int> fd = temporary_->DuplicateDescriptor();
    if (!fd.ok()) return std::move(fd).status();
    page::Status copied = system::CopyDescriptorToStandardOutput(fd.value());
    // The duplicate is closed whether or not the copy worked; the copy's status is kept for the
    // caller.
    system::CloseDescriptor(fd.value());
    return copied;
}

}  // namespace blankpage::encode
