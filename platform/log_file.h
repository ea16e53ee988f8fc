// Appending the framework log's lines to its file without taking memory: a
// line may report that no memory is left.
#pragma once

#include <cstddef>

namespace plat {

// The native form of a path text (as NativePath in platform/file_system.h
// makes it) in `buffer`; false, with an empty buffer, when it does not fit.
// This takes memory: it is called once, when the log starts.
bool NativePathInto(const char* path, char* buffer, std::size_t size);

// Appends `length` bytes of `text` and a line end, in one write, to the file
// at a native path, which is created when it does not exist; takes no
// memory. The line end is the system's own in text files: a line feed on
// Linux, CR LF on Windows, as the log's first line written through the C
// library gets. False when the file cannot be opened.
bool AppendLine(const char* native_path, const char* text, std::size_t length);

}  // namespace plat
