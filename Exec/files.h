// Whole files and folders named by path texts in Windows form. None of these
// changes the process's current folder: other threads resolve relative paths
// ("config.ini", "www\\index.html") against it at any time.
#pragma once

#include <cstdint>
#include <cstdio>

// The whole file in a block of AllocMem (no terminator written behind the
// bytes); the caller frees it with FreeMem. `size` receives its size. NULL
// (size 0) when the file cannot be opened, is no regular file, is 4 GB or
// larger, gives fewer bytes than its size, or no memory is left. An empty
// file gives a valid block and size 0.
void* LoadFile(const char* name, uint32_t* size);
// At most 125 bytes of the file into `destination`; the count, 0 when the
// file cannot be loaded.
uint32_t LoadFileInto(const char* name, void* destination);
// The file's size, 0 when it cannot be opened (or is 4 GB or larger).
uint32_t FileSizeOf(const char* name);
// True when the file, or the same name followed by ".crf", opens for reading.
bool FileExists(const char* name);
// Creates an empty file, or empties an existing one. On failure the
// assertion box and a level-0 log line, and false.
bool XR_CreateFile(const char* name);
// Creates every missing level of the folder path (absolute, or relative to
// the current folder); the root (a drive, a share, "/") is never created.
// 1 when every level exists afterwards, 0 otherwise (levels made before a
// failure stay). Paths over 511 characters and names of 128 characters or
// more are refused.
int MakeDirs(const char* path);
// Deletes a file (never a folder); true on success.
bool RemoveFile(const char* name);
// Writes the block and closes the file, clearing the resource error. 0 when
// the block was written and the file closed, -1 otherwise.
int WriteAndClose(const void* block, uint32_t size, std::FILE* file);

// The current drive (1 = A:), 0 when the current folder is on no drive.
uint32_t GetDrive();
// Makes a drive current; true on success.
bool SetDrive(uint32_t drive);
// The current folder is never changed (see above): always false.
bool ChangeDir(const char* path);
// Creates one folder; true on success.
bool MakeDir(const char* path);
// Removes an empty folder: 1 on success, 0 otherwise.
int RemoveDir(const char* path);
// 1 when the path is a folder that can be entered, 0 otherwise.
int DirExists(const char* path);
