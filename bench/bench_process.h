// Running whole programs from a benchmark: blankpage and its peers, each as
// its own process, as a user runs them. (The files they read are made in a
// fixtures TempFolder, which BLANKPAGE_BENCH_FOLDER keeps.)
//
//   RunProcess   run a program to its end, its output dropped; its exit code
#pragma once

#include <string>
#include <vector>

// Runs program (a path) with arguments, standard output and standard error
// sent to /dev/null, and waits for it. Its exit code, or -1 when it could
// not be started or ended by a signal.
int RunProcess(const std::string& program, const std::vector<std::string>& arguments);
