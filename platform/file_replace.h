// Whole-file writes that never leave a file half written, and deletion, for
// files named by the program's own path texts (see file_system.h for how a
// path text becomes a native path).
#pragma once

#include <cstdint>

namespace plat {

// Writes `size` bytes to a temporary file beside `path`, flushes it to disk
// and renames it over `path`: readers see the old file or the new one, never
// a part. A symbolic link is followed: its target is replaced and the link
// stays. The new file keeps the old one's mode; a new file gets 0644 less
// the umask. False, with the old file untouched and no temporary file left,
// when any step fails: also when the old file is not a regular file, or this
// process may not write it or its folder. Temporary files that earlier
// writes of the same file left beside it when they were cut short (the
// process killed) are removed first; no other process may write the file at
// the same time (the program holds its instance lock).
bool ReplaceFileContents(const char* path, const void* data, uint32_t size);

// Deletes the file; false when it does not exist or cannot be deleted.
bool DeleteFileAt(const char* path);

}  // namespace plat
