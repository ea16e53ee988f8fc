// Paths handed to the system's file calls whatever their length.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// The form in which the system opens `path` whatever its length: the path as
// written while its full path stays within the system's classic limit
// (MAX_PATH, less room for a file name in a folder), else "\\?\" and the full
// path ("\\?\UNC\server\share\..." for a share), which the system takes up to
// 32,767 characters without its LongPathsEnabled setting. Paths in that form
// already, and device paths ("\\.\"), stay as they are.
std::wstring SystemPath(const std::string& path);
std::wstring SystemPath(const std::wstring& path);

// The same into a caller's buffer of `capacity` wide characters,
// NUL-terminated, without taking memory (for the log, which also reports
// that none is left). False when it does not fit.
bool SystemPathInto(const wchar_t* path, wchar_t* buffer, size_t capacity);

}  // namespace plat
