// The password of encrypted PDF inputs, read from a file: --password-file
// FILE, else the file the environment variable BLANKPAGE_PASSWORD_FILE names.
// The password itself never comes from the command line or the environment
// (both are visible to other processes: /proc/PID/cmdline, ps e).
//
//   kPasswordFileVariable   the environment variable's name
//   PasswordFileOf          the file to read: the option's, else the variable's, else none
//   ReadPasswordFile        the first line of the file
#pragma once

#include "host/page/status.h"

#include <string>

namespace blankpage::cli {

constexpr const char* kPasswordFileVariable = "BLANKPAGE_PASSWORD_FILE";

// optionValue when given, else variableValue (the environment variable's
// value, null when unset); "" when neither names a file.
std::string PasswordFileOf(const std::string& optionValue, const char* variableValue);

// The first line of the file at path, without its line end ("\n" or
// "\r\n"); the whole file when it has one line. A Usage failure naming
// the file (never its content) when it cannot be read.
page::Result<std::string> ReadPasswordFile(const std::string& path);

}  // namespace blankpage::cli
