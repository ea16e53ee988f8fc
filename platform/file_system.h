// Files named by the program's own path texts.
//
// Inside the program every path keeps its Windows form ("logs\\Log.txt",
// "D:\\SoundCaptures\\"); only this layer turns it into a native path:
// - "\\" becomes "/";
// - a drive "X:\\" maps to $QUORVANE_DRIVE_X when set, else to
//   ${XDG_DATA_HOME:-~/.local/share}/Quorvane/X/;
// - a folder or file name that does not exist as written is matched, without
//   regard to ASCII case, against the names that do exist ("logs" finds
//   "Logs"); when none matches the name stays as written, so it can be created.
#pragma once

#include <cstdio>
#include <string>

namespace plat {

// The native form of a path text as described above.
std::string NativePath(const char* path);

// fopen of the native path with the C-library `mode`, always close-on-exec.
// A mode that reads ("r...") refuses a directory, as Windows does. NULL on
// failure (for instance when a folder of the path does not exist).
std::FILE* OpenFile(const char* path, const char* mode);

}  // namespace plat
