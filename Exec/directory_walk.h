// The folder walker and the tree operations built on it. The walk never
// changes the process's current folder: it works on full paths, and a
// callback that gets a bare name finds the folder that holds the entry with
// ScanDirFolder().
#pragma once

#include <cstdint>

struct ResourceFileStream;

// Kinds a walk callback receives.
constexpr int kScanFile = 0;
constexpr int kScanEnterFolder = 1;
constexpr int kScanLeaveFolder = 2;

// Flags of ScanDir.
constexpr uint32_t kScanRecursive = 0xFF;   // any bit: walk subfolders too
constexpr uint32_t kScanFullPaths = 0x04;   // file callbacks get folder + "\\" + name

// (entry name or path, kind, user word); the walk ignores the result.
using ScanCallback = int (*)(const char* name, int kind, uintptr_t user);

// With recursion, first each subfolder other than ".", ".." and ".svn":
// (name, 1), its own walk, (name, 2); then every file that matches `pattern`
// ("*.*" matches all): (name, 0), or (folder + "\\" + name, 0) with
// kScanFullPaths. Links are files here and are never followed. 0, or -1 when
// the folder cannot be read or nothing matches the pattern.
int ScanDir(const char* directory, const char* pattern, ScanCallback callback, uint32_t flags, uintptr_t user);
// During a callback of this thread's walk: the folder that holds the entry
// the callback was given.
const char* ScanDirFolder();

// Adds 1 to the uint32_t behind `user` for every file.
int CountFilesCallback(const char* name, int kind, uintptr_t user);
// For a recursive walk without kScanFullPaths: removes each file, and each
// folder once the walk has left it. ".svn" folders are kept, and so is every
// folder that holds one.
int DeleteTreeCallback(const char* name, int kind, uintptr_t user);

// Copies the files of `source` into `target` (created when missing), then
// each subfolder the same way. True when the source could be entered and
// every file and folder was copied.
bool CopyTree(const char* source, const char* target);
// Copies one file through resource file streams; true when every byte was
// copied.
bool DuplicateFile(const char* source, const char* target);
// Moves the source stream's whole size to the target in chunks of at most
// 65,536 bytes; true when every chunk was read and written whole.
bool CopyStreamData(ResourceFileStream* source, ResourceFileStream* target);
