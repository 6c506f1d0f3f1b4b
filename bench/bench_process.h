// Running whole programs from a benchmark: blankpage and its peers, each as
// its own process, as a user runs them.
//
//   RunProcess   run a program to its end, its output dropped; its exit code
//   BenchFolder  where a benchmark's files go (BLANKPAGE_BENCH_FOLDER keeps them)
#pragma once

#include <string>
#include <vector>

// Runs program (a path) with arguments, standard output and standard error
// sent to /dev/null, and waits for it. Its exit code, or -1 when it could
// not be started or ended by a signal.
int RunProcess(const std::string& program, const std::vector<std::string>& arguments);

// The folder a benchmark writes its files to: BLANKPAGE_BENCH_FOLDER when it
// is set (kept afterwards), else a new /tmp/blankpage-<name>-XXXXXX, removed
// with the object. Aborts when no folder can be made.
class BenchFolder {
public:
    explicit BenchFolder(const std::string& name);
    ~BenchFolder();
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool keep_ = false;
};
