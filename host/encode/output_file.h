// An output file written safely: the data goes to a temporary file beside
// the target, which is moved into place only when complete, so a run that
// fails or is interrupted leaves no half-written file; and the format an
// output gets from its name.
//
//   OutputError            the failure of an output that cannot be written
//   OutputFormatFromName   the format of an output, from its name's ending
//   AcceptedEndings        the endings an output role accepts, for messages
//   OutputFile::Create     check the target, make the temporary file
//   OutputFile::Commit     flush the complete file to disk and move it into place
#pragma once

#include "host/page/status.h"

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
    // other than a regular file or a symbolic link (Setup), or when no
    // temporary file can be made in target's folder (Output).
    static page::Result<std::unique_ptr<OutputFile>> Create(const std::string& target, bool replace);
    // Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Target() const { return target_; }
    // Where the writer writes, until Commit. The writer closes it before Commit.
    const std::string& TemporaryPath() const { return temporary_; }
    // Gives the temporary file the permissions of the regular file it
    // replaces (if any), writes it through to disk, moves it to the target
    // and syncs the folder. A symbolic link at the target is replaced
    // itself, never written through. A failure (Output; OutputTaken when the
    // name was taken meanwhile and replace is false) when a step fails; the
    // temporary file is removed with the object then. With syncFolder false
    // the caller syncs the folder itself (once for many files).
    page::Status Commit(bool syncFolder = true);

private:
    OutputFile(std::string target, std::string temporary, bool replace)
        : target_(std::move(target)), temporary_(std::move(temporary)), replace_(replace) {}

    std::string target_;
    std::string temporary_;
    bool replace_;
    bool committed_ = false;
};

}  // namespace blankpage::encode
