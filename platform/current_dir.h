// The process's current directory.
#pragma once

#include <cstdint>

namespace plat {

// Copies the current directory, NUL-terminated, into `buffer` of `size` bytes.
// False (and an empty buffer) when it does not fit or cannot be read.
bool GetCurrentDir(char* buffer, uint32_t size);

// Whether a folder as GetCurrentDir gives it can be the base of the program's
// path texts, which separate their names with "\\". On Linux a backslash is
// an ordinary character of a name, and a folder whose path holds one cannot
// be named by a path text (every path built on it would lead elsewhere); on
// Windows it is the separator itself, so every folder can.
bool UsableAsBaseDir(const char* dir);

}  // namespace plat
