// Files named by the program's own path texts.
//
// Inside the program every path keeps its Windows form ("logs\\Log.txt",
// "D:\\SoundCaptures\\"); only this layer turns it into a native path:
// - "\\" becomes "/";
// - a drive "X:\\" maps to $QUORVANE_DRIVE_X when set, else to
//   ${XDG_DATA_HOME:-~/.local/share}/Quorvane/X/ (the home folder is $HOME,
//   or without it the user's from the password database). That default
//   folder is the program's own: it is made, with its missing parents, the
//   first time a path on the drive is used. A folder that QUORVANE_DRIVE_X
//   names is never made: without it the drive is missing;
// - a folder or file name that does not exist as written is matched, without
//   regard to ASCII case, against the names that do exist ("logs" finds
//   "Logs"); when none matches the name stays as written, so it can be created.
// On Windows a path text is already a native path: the drives are the real
// ones, and the system itself matches names without regard to case. Text
// modes there write and read lines ending in CR LF, as the C library does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plat {

// The native form of a path text as described above.
std::string NativePath(const char* path);

// fopen of the native path with the C-library `mode` ("r", "w", "a", with
// "+", "b", "x"), always close-on-exec. "x" never touches an existing file:
// the open fails when the name exists (every system here, whatever its C
// library makes of the letter). Only a regular file is opened: a
// folder, a FIFO, a device or a socket is refused at once, never waited on
// (a "w" mode empties a file only once it is known to be regular). NULL on
// failure (for instance when a folder of the path does not exist).
std::FILE* OpenFile(const char* path, const char* mode);

// The position in an open file, in bytes from its start, as a 64-bit count
// on every system (the C library's long is 32 bits on Windows); -1 when it
// cannot be had.
int64_t FilePosition(std::FILE* file);

// Moves an open file's position to `offset` bytes from its start
// (SEEK_SET), from the position (SEEK_CUR) or from its end (SEEK_END), with
// 64-bit offsets on every system. False on failure.
bool SeekFile(std::FILE* file, int64_t offset, int origin);

// What a path names, links followed: nothing, a regular file, a folder, or
// something else (a FIFO, a device, a socket, or a name that cannot be
// looked at).
enum class PathKind { missing, file, folder, other };
PathKind KindOfPath(const char* path);

// True when the path names a folder that can be entered.
bool IsDirectory(const char* path);

// True when the path names a file that can be run (a link counts as what it
// points to).
bool IsProgramFile(const char* path);

// Creates one folder. False when it could not be made; `alreadyExists` (may
// be NULL) then tells whether the name was taken already.
bool MakeDirectory(const char* path, bool* alreadyExists);

// Removes an empty folder. False on failure, with the system's error number
// in `error` (may be NULL).
bool RemoveFolder(const char* path, int* error);

// One entry of a folder. A link counts as what it is, not as what it points
// to: a link to a folder is not a folder here, so a walk never leaves the tree.
struct FolderEntry {
  std::string name;
  bool isDirectory;
};

// The entries of `folder` whose names match `pattern` ("*" any run of
// characters, "?" one character, ASCII letters without regard to case; "*.*"
// matches every name, also names without a dot), "." and ".." included as a
// folder search lists them. Names that hold a "\\" are left out: a path text
// cannot name them. False when the folder cannot be read.
bool FindEntries(const char* folder, const char* pattern, std::vector<FolderEntry>* entries);

// The number of the current drive (1 = A:), 0 when the current folder is on
// no drive letter.
uint32_t CurrentDrive();

// Makes a drive current; false when that cannot be done.
bool SelectDrive(uint32_t drive);

// A drive that is present, as the volume reports it.
struct DriveInfo {
  uint32_t number;           // 1 = A:, 3 = C:
  uint32_t type;             // 3: a fixed drive
  uint32_t fileSystemFlags;
  std::string label;
};

// The drives from C: on that are present: on Linux the letters whose folder
// (see above) exists. Nothing current changes.
std::vector<DriveInfo> ListDrives();

}  // namespace plat
