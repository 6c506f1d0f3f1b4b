// An output file written safely: the data goes to a temporary file beside
// the target, made exclusively and written only through its descriptor
// (system::TemporaryFile), which is moved into place only when complete, so
// a run that fails or is interrupted leaves no half-written file and a link
// planted in the folder is never written through; and the format an output
// gets from its name.
//
//   OutputError            the failure of an output that cannot be written
//   OutputFormatFromName   the format of an output, from its name's ending
//   AcceptedEndings        the endings an output role accepts, for messages
//   OutputFile::Create     check the target, make the temporary file
//   OutputFile::Write / WriterDescriptor   the data, or a descriptor for a library's writer
//   OutputFile::Seal       the data complete: permissions, through to disk, descriptor closed
//   OutputFile::Commit     sealed and moved into place
//   OutputFile::CopyToStandardOutput   or its bytes copied to standard output (an output named "-")
#pragma once

#include "host/page/status.h"
#include "host/system/temporary_file.h"

#include <memory>
#include <string>

namespace blankpage::encode {

// An Output failure: an output cannot be written, for message.
inline page::Status OutputError(std::string message) { return page::Status(page::Failure::Output, std::move(message)); }

// What an output holds: the pages of the run (--remove-blank,
// --blank-pages, --review), the picture of --explain, or the review page of
// --report.
enum class OutputRole { Pages, Picture, Report };

enum class OutputFormat { Unknown, Tiff, Pdf, Png, Html };

// The format of an output of role named path, from the ending of its name
// (case-insensitive): .pdf, .tif and .tiff for pages, .png for the picture,
// .html and .htm for the report.
// Unknown for any other name.
OutputFormat OutputFormatFromName(const std::string& path, OutputRole role);
// The endings role accepts, as a phrase: ".pdf, .tif or .tiff".
std::string AcceptedEndings(OutputRole role);

class OutputFile {
public:
    // Refuses when target's name is taken (a dangling symbolic link
    // included) and replace is false (OutputTaken), when it is anything
    // other than a regular file or a symbolic link (Setup), or when its
    // folder cannot be opened or no temporary file can be made there
    // (Output).
    static page::Result<std::unique_ptr<OutputFile>> Create(const std::string& target, bool replace);
    // The same for the file name in folder, already open (a folder of
    // pictures shares one).
    static page::Result<std::unique_ptr<OutputFile>> Create(std::shared_ptr<system::Folder> folder,
                                                            const std::string& name, bool replace);
    // Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Target() const { return target_; }
    // The temporary file's path, for messages and for a library that names
    // what it writes (qpdf puts it in the file's /ID); it is never opened by it.
    std::string TemporaryPath() const { return temporary_->Path(); }

    // Writes bytes at the end of what was written; an Output failure (the
    // system's words) when it cannot.
    page::Status Write(const std::string& bytes);
    // Empties the file to be written from its start again (after a write
    // that failed half-way); an Output failure when it cannot.
    page::Status Restart();
    // A new descriptor of the temporary file for a library that writes
    // (and closes) it: the caller owns it. An Output failure when none can
    // be made.
    page::Result<int> WriterDescriptor() const;
    // The data is complete (every writer closed its descriptor): gives the
    // file the permissions of the regular file it replaces (if any), writes
    // it through to disk and closes it. A failure (Output) when a step
    // fails. Once sealed, the file holds no descriptor until Commit.
    page::Status Seal();
    // Seals the file (unless done) and moves it to the target. A symbolic
    // link at the target is replaced itself, never written through. A
    // failure (Output; OutputTaken when the name was taken meanwhile and
    // replace is false; Output too when another process swapped the names
    // meanwhile) when a step fails; the temporary file is removed with the
    // object then. With syncFolder false the caller syncs the folder itself
    // (once for many files).
    page::Status Commit(bool syncFolder = true);
    // Instead of Commit, for an output that is standard output: the data
    // complete, the temporary file's bytes are read through a descriptor of
    // it (never by name) and written to standard output; the file is
    // removed with the object. An Output failure (the system's words) when
    // it cannot be read or standard output cannot be written.
    page::Status CopyToStandardOutput();

private:
    OutputFile(std::string target, std::string name, std::unique_ptr<system::TemporaryFile> temporary, bool replace)
        : target_(std::move(target)), name_(std::move(name)), temporary_(std::move(temporary)), replace_(replace) {}

    std::string target_;  // as given
    std::string name_;    // its last component, in the folder
    std::unique_ptr<system::TemporaryFile> temporary_;
    bool replace_;
    bool sealed_ = false;
};

}  // namespace blankpage::encode
