// The kinds of file blankpage does not read that a file's first bytes tell
// surely, each named in the refusal with a command that converts it.
//
//   UnsupportedKindMessage   "a BMP image, which blankpage does not read; convert it first, e.g. with `...`"
//   ShellWord                a name as one word of a POSIX shell command
//
// Only signatures that leave no doubt are recognised (BMP with its header's
// size, GIF, WebP, PostScript and EPS, HEIF and AVIF by their brands, JBIG2,
// JPEG XL, DjVu, Photoshop, gzip); anything else is "not a ... file".
#pragma once

#include <cstddef>
#include <string>

namespace blankpage::decode {

// The refusal of a file whose first bytes (head, length bytes) are of a
// kind blankpage does not read: its kind and a command converting it into
// one it reads, for the file shown as name ("-": standard input, for which
// the command is a pipe where there is one). "" when the bytes are of no
// kind this knows.
std::string UnsupportedKindMessage(const unsigned char* head, std::size_t length, const std::string& name);

// name as one word of a shell command: itself when it holds only letters,
// digits and "_-./+=:,@%", else in single quotes (a quote in it as '\'').
std::string ShellWord(const std::string& name);

}  // namespace blankpage::decode
