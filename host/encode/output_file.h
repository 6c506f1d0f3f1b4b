// An output file written safely: the data goes to a temporary file beside
// the target, which is moved into place only when complete, so a run that
// fails or is interrupted leaves no half-written file.
//
//   OutputFile::Create   check the target, make the temporary file
//   OutputFile::Commit   move the complete file into place
#pragma once

#include <memory>
#include <string>

class OutputFile {
public:
    // Refuses (null, error set) when target exists and replace is false, or
    // when no temporary file can be made in target's folder.
    static std::unique_ptr<OutputFile> Create(const std::string& target, bool replace, std::string* error);
    // Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Target() const { return target_; }
    // Where the writer writes, until Commit.
    const std::string& TemporaryPath() const { return temporary_; }
    // Moves the temporary file to the target; false with error set when
    // that fails (the temporary file is then removed).
    bool Commit(std::string* error);

private:
    OutputFile(std::string target, std::string temporary, bool replace)
        : target_(std::move(target)), temporary_(std::move(temporary)), replace_(replace) {}

    std::string target_;
    std::string temporary_;
    bool replace_;
    bool committed_ = false;
};
