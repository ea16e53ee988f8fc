// The process's current directory.
#pragma once

#include <cstdint>

namespace plat {

// Copies the current directory, NUL-terminated, into `buffer` of `size` bytes.
// False (and an empty buffer) when it does not fit or cannot be read.
bool GetCurrentDir(char* buffer, uint32_t size);

}  // namespace plat
