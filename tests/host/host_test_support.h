// Helpers of the host tests: a temporary folder, the variant table by name,
// and running the built blankpage as a child process.
//
//   TempFolder       a fresh folder, removed with its contents
//   FindVariant      a fixture variant by name
//   Child            a running blankpage: its output, signals, exit
//   RunBlankpage     run to the end and collect exit code, stdout, stderr
//   FilesIn          the names in a folder
//   Contains / Lines whether a text holds a part; a text's lines
#pragma once

#include "fixture_catalog.h"

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

// The built blankpage, the module and the examples folder.
extern const char* const kBlankpagePath;
extern const char* const kModulePath;
extern const char* const kExamplesFolder;

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

const Variant& FindVariant(const std::string& name);

std::vector<std::string> FilesIn(const std::string& folder);

// Whether text holds part anywhere.
bool Contains(const std::string& text, const std::string& part);
// The lines of text, without their newlines (a last line without one counts).
std::vector<std::string> Lines(const std::string& text);
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

struct RunResult {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;     // the signal that ended it, or 0
    std::string out, err;
};

// blankpage started with arguments, stdout and stderr read through pipes.
// usePty: stderr goes to a pseudo-terminal instead of a pipe.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments, bool usePty = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    // Reads output until stderr (or stdout) holds text or the time runs out;
    // true when found.
    bool WaitForOutput(const std::string& text, bool onStderr, std::chrono::milliseconds timeout);
    void Signal(int signal);
    // Reads everything until both streams close, then reaps the child.
    RunResult Finish();

private:
    bool ReadSome(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    RunResult result_;
};

RunResult RunBlankpage(const std::vector<std::string>& arguments);
