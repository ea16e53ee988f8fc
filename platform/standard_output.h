// The process's standard output, written without the C library's stream (and
// so without its lock, which a write that waits would hold).
#pragma once

#include <cstddef>

namespace plat {

// Writes the bytes to the standard output, waiting while it takes no more.
// Gives up on an error (a closed output); nothing is reported.
void WriteStandardOutput(const char* bytes, std::size_t length);

}  // namespace plat
