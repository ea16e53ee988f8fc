// Shared by the Linux services that replace a whole file: write a temporary
// file beside it, flush it to disk, rename it over the old one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace plat {

// As ReplaceFileContents (file_replace.h), on a native path. `mode` applies
// to a file that is created; an existing file keeps its own.
bool ReplaceNativeFile(const std::string& path, const void* data, size_t size, mode_t mode);

}  // namespace plat
