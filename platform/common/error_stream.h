// The error stream of the process, written directly: the output behind the
// queue of WriteStandardError (platform/standard_output.h), which is what
// everything else writes to.
#pragma once

#include <cstddef>

namespace plat {

// Writes the bytes to the error stream in one piece, waiting while it takes
// no more; gives up on an error (a closed stream, or none at all).
void WriteErrorStream(const char* bytes, std::size_t length);

}  // namespace plat
