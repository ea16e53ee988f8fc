// Shared by the Linux services that replace a whole file: write a temporary
// file beside it, flush it to disk, rename it over the old one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace plat {

// False, with `path` untouched and no temporary file left, when any step
// fails. `mode` applies to a file that is created.
bool ReplaceNativeFile(const std::string& path, const void* data, size_t size, mode_t mode);

}  // namespace plat
