// RunProcess over posix_spawn; BenchFolder.
#include "bench_process.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program as a child process with its output discarded, blocking until it ends, and
// provides a folder for benchmark files. The child inherits this process's environment.
extern char** environ;

int RunProcess(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // These pointers refer into argv's strings, so argv must stay unchanged until posix_spawn
    // returns.
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BenchFolder::BenchFolder(const std::string& name) {
    const char* chosen = std::getenv("BLANKPAGE_BENCH_FOLDER");
    // An empty variable counts as unset.
    if (chosen != nullptr && *chosen != '\0') {
        path_ = chosen;
        keep_ = true;
        return;
    }
    std::string pattern = "/tmp/blankpage-" + name + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

BenchFolder::~BenchFolder() {
    if (keep_) return;
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which would end the
    // program inside a destructor.
    std::filesystem::remove_all(path_, ignored);
}
