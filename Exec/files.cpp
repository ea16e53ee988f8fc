#include "Exec/files.h"

#include <cstring>
#include <string>

#include "Exec/exec_base.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "Exec/paths.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"

namespace {

constexpr uint32_t kLoadIntoLimit = 125;  // the size of the motion configuration record
constexpr size_t kLongestPath = 511;
constexpr size_t kLongestName = 127;
constexpr int64_t kLargestFile = 0xFFFFFFFFll;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The size of an open file, read from its end; the position is put back to
// the start. -1 when it cannot be had.
int64_t SizeOfOpenFile(std::FILE* file) {
  if (!plat::SeekFile(file, 0, SEEK_END)) return -1;
  const int64_t size = plat::FilePosition(file);
  if (!plat::SeekFile(file, 0, SEEK_SET)) return -1;
  return size;
}

// Creates the level `level` when it is missing. A level that another thread
// made meanwhile counts as made.
bool MakeLevel(const std::string& level, size_t nameLength) {
  if (plat::IsDirectory(level.c_str())) return true;
  if (nameLength > kLongestName) return false;
  bool exists = false;
  if (plat::MakeDirectory(level.c_str(), &exists)) return true;
  return exists && plat::IsDirectory(level.c_str());
}

}  // namespace

void* LoadFile(const char* name, uint32_t* size) {
  if (size != nullptr) *size = 0;
  std::FILE* file = plat::OpenFile(name, "rb");
  if (file == nullptr) return nullptr;
  // One open serves size and content.
  int64_t length = SizeOfOpenFile(file);
  if (length < 0 || length > kLargestFile) {
    std::fclose(file);
    return nullptr;
  }
  uint32_t wanted = static_cast<uint32_t>(length);
  // An empty file still gets a block of its own, so it is never taken for a
  // failure.
  uint8_t* block = static_cast<uint8_t*>(AllocMem(GetExecBase().defaultAttribute, wanted > 0 ? wanted : 1));
  if (block == nullptr) {
    std::fclose(file);
    return nullptr;
  }
  uint32_t got = 0;
  while (got < wanted) {
    size_t n = std::fread(block + got, 1, wanted - got, file);
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // A read that stops short of the size is a failed load: a part of a file
  // must never pass for the whole (a save would write the rest away).
  if (failed || got != wanted) {
    FreeMem(block);
    return nullptr;
  }
  if (size != nullptr) *size = got;
  return block;
}

uint32_t LoadFileInto(const char* name, void* destination) {
  uint32_t size = 0;
  void* block = LoadFile(name, &size);
  if (block == nullptr) return 0;
  uint32_t count = size < kLoadIntoLimit ? size : kLoadIntoLimit;
  CopyMem(block, destination, count);
  FreeMem(block);
  return count;
}

uint32_t FileSizeOf(const char* name) {
  std::FILE* file = plat::OpenFile(name, "rb");
  if (file == nullptr) return 0;
  int64_t size = SizeOfOpenFile(file);
  std::fclose(file);
  return size < 0 || size > kLargestFile ? 0 : static_cast<uint32_t>(size);
}

bool FileExists(const char* name) {
  if (name == nullptr) return false;
  for (const std::string& candidate : {std::string(name), std::string(name) + ".crf"}) {
    if (std::FILE* file = plat::OpenFile(candidate.c_str(), "rb")) {
      std::fclose(file);
      return true;
    }
  }
  return false;
}

bool XR_CreateFile(const char* name) {
  if (std::FILE* file = plat::OpenFile(name, "wb")) {
    std::fclose(file);
    return true;
  }
  FailCheck("File", __LINE__, FormatText("XR_CreateFile: Could not create file %s", name != nullptr ? name : ""));
  return false;
}

int MakeDirs(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  const std::string text(path);
  if (text.size() > kLongestPath) return 0;
  if (plat::IsDirectory(path)) return 1;
  int root = PathRootLength(path);
  if (root < 0) return 0;
  if (root > 0 && !plat::IsDirectory(text.substr(0, static_cast<size_t>(root)).c_str())) return 0;
  // Every level is tested and made by its full path from the root.
  size_t at = static_cast<size_t>(root);
  while (at < text.size()) {
    if (IsSeparator(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (!MakeLevel(text.substr(0, end), end - at)) return 0;
    at = end;
  }
  return 1;
}

bool RemoveFile(const char* name) { return plat::DeleteFileAt(name); }

int WriteAndClose(const void* block, uint32_t size, std::FILE* file) {
  if (file == nullptr) return -1;
  bool written = size == 0 || std::fwrite(block, size, 1, file) == 1;
  bool closed = std::fclose(file) == 0;
  GetExecBase().resourceError = 0;
  return written && closed ? 0 : -1;
}

uint32_t GetDrive() { return plat::CurrentDrive(); }

bool SetDrive(uint32_t drive) { return plat::SelectDrive(drive); }

bool ChangeDir(const char* /*path*/) { return false; }

bool MakeDir(const char* path) { return plat::MakeDirectory(path, nullptr); }

int RemoveDir(const char* path) { return plat::RemoveFolder(path, nullptr) ? 1 : 0; }

int DirExists(const char* path) { return plat::IsDirectory(path) ? 1 : 0; }
