// Writing to the process's standard handles (output and error).
#pragma once

#include <cstddef>

namespace plat {

// Writes all bytes to the standard handle `which` (STD_OUTPUT_HANDLE or
// STD_ERROR_HANDLE), waiting while it takes no more; gives up on an error. A
// program of the windows subsystem started without a console has neither
// handle: the bytes then go nowhere.
void WriteToStandardHandle(unsigned long which, const char* bytes, std::size_t length);

}  // namespace plat
