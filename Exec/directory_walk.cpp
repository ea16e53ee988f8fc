/*
 * Walks a folder through the platform file-system layer, calling back for each subfolder on
 * entering and leaving it and for each matching file, and builds file counting, tree deletion and
 * tree copying on that walk. ScanDir recurses into subfolders first, then lists the files; before
 * each callback it stores the folder being walked in a thread-local text that ScanDirFolder
 * returns, so callbacks given bare names can rebuild full paths. CopyTree copies one folder's
 * files with a walk that does not recurse and recurses itself; DuplicateFile and CopyStreamData
 * move the bytes through resource file streams in chunks.
 */
#include "Exec/directory_walk.h"

#include <cstring>
#include <string>
#include <vector>

#include "Exec/exec_base.h"
#include "Exec/exec_string.h"
#include "Exec/files.h"
#include "Exec/memory.h"
#include "Exec/resource_files.h"
#include "platform/file_system.h"

namespace {

constexpr uint32_t kChunk = 65536;

// Per thread, so walks on different threads never see each other's folder.
thread_local std::string t_walkFolder;

std::string WithSeparator(const char* folder) {
  std::string text(folder != nullptr ? folder : "");
  // A backslash is added only when the folder does not already end in a separator.
  if (!HasTrailingSlash(text.c_str())) text += '\\';
  return text;
}

bool IsWalkedFolder(const plat::FolderEntry& entry) {
  return entry.isDirectory && entry.name != "." && entry.name != ".." && entry.name != ".svn";
}

// The subfolders a walk enters, in a stable order; false when the folder
// cannot be read.
bool Subfolders(const std::string& folder, std::vector<std::string>* names) {
  std::vector<plat::FolderEntry> entries;
  names->clear();
  if (!plat::FindEntries(folder.c_str(), "*.*", &entries)) return false;
  for (const plat::FolderEntry& e : entries) {
    if (IsWalkedFolder(e)) names->push_back(e.name);
  }
  return true;
}

struct CopyJob {
  std::string source;  // both end in a separator
  std::string target;
  bool ok;
};

int CopyFileCallback(const char* name, int kind, uintptr_t user) {
  CopyJob* job = reinterpret_cast<CopyJob*>(user);
  // A failed copy only clears job->ok; the walk goes on with the next file.
  if (kind == kScanFile && !DuplicateFile((job->source + name).c_str(), (job->target + name).c_str())) job->ok = false;
  return 0;
}

}  // namespace

int ScanDir(const char* directory, const char* pattern, ScanCallback callback, uint32_t flags, uintptr_t user) {
  // A missing argument or a path that is not a folder returns -1 before any callback.
  if (directory == nullptr || pattern == nullptr || callback == nullptr || !plat::IsDirectory(directory)) return -1;
  const std::string folder(directory);
  const std::string prefix = WithSeparator(directory);

  if ((flags & kScanRecursive) != 0) {
    std::vector<std::string> names;
    if (!Subfolders(folder, &names)) return -1;
    for (const std::string& name : names) {
      // The nested ScanDir leaves t_walkFolder at the subfolder, so it is set back to this folder
      // before each callback; the leave callback then sees the parent.
      t_walkFolder = folder;
      callback(name.c_str(), kScanEnterFolder, user);
      ScanDir((prefix + name).c_str(), pattern, callback, flags, user);
      t_walkFolder = folder;
      callback(name.c_str(), kScanLeaveFolder, user);
    }
  }

  std::vector<plat::FolderEntry> entries;
  // The subfolders have already been walked when this returns -1 for no matching file.
  if (!plat::FindEntries(folder.c_str(), pattern, &entries) || entries.empty()) return -1;
  for (const plat::FolderEntry& e : entries) {
    if (e.isDirectory) continue;
    t_walkFolder = folder;
    if ((flags & kScanFullPaths) != 0) {
      callback((prefix + e.name).c_str(), kScanFile, user);
    } else {
      callback(e.name.c_str(), kScanFile, user);
    }
  }
  t_walkFolder = folder;
  return 0;
}

const char* ScanDirFolder() { return t_walkFolder.c_str(); }

int CountFilesCallback(const char* /*name*/, int kind, uintptr_t user) {
  if (kind == kScanFile) ++*reinterpret_cast<uint32_t*>(user);
  return 0;
}

int DeleteTreeCallback(const char* name, int kind, uintptr_t /*user*/) {
  // Rebuilds the full path from the folder the walk stored for this entry.
  const std::string path = WithSeparator(ScanDirFolder()) + name;
  if (kind == kScanFile) {
    RemoveFile(path.c_str());
  } else if (kind == kScanLeaveFolder) {
    // Its files and subfolders went in its own walk.
    RemoveDir(path.c_str());
  }
  return 0;
}

bool CopyTree(const char* source, const char* target) {
  if (source == nullptr || target == nullptr || !DirExists(source)) return false;
  if (!DirExists(target) && !MakeDirs(target)) return false;
  // The callers' texts stay as they are: the separators go on copies.
  CopyJob job{WithSeparator(source), WithSeparator(target), true};
  // Flags 0 means only this folder's files, with bare names; the result is ignored, so a folder
  // without files is no failure.
  ScanDir(job.source.c_str(), "*.*", CopyFileCallback, 0, reinterpret_cast<uintptr_t>(&job));
  std::vector<std::string> names;
  // Subfolders are walked here rather than by ScanDir, so that each target folder is created by
  // the recursive call before its files arrive.
  if (!Subfolders(job.source, &names)) return false;
  for (const std::string& name : names) {
    if (!CopyTree((job.source + name).c_str(), (job.target + name).c_str())) job.ok = false;
  }
  return job.ok;
}

bool DuplicateFile(const char* source, const char* target) {
  ResourceFileStream* from = OpenResourceFile(source, "rp");
  if (from == nullptr) return false;
  ResourceFileStream* to = OpenResourceFile(target, "wp");
  if (to == nullptr) {
    CloseResourceFile(from);
    return false;
  }
  bool ok = CopyStreamData(from, to);
  // The source is closed whatever the copy returned.
  CloseResourceFile(from);
  // Closing the target tells whether everything reached the file.
  return CloseResourceFile(to) && ok;
}

bool CopyStreamData(ResourceFileStream* source, ResourceFileStream* target) {
  // No byte is moved when the block cannot be had.
  void* block = AllocMem(GetExecBase().defaultAttribute, kChunk);
  if (block == nullptr) return false;
  bool ok = true;
  for (uint32_t left = source->size; left > 0 && ok;) {
    // Example: a 150,000-byte source goes in chunks of 65,536, 65,536 and 18,928 bytes.
    uint32_t count = left < kChunk ? left : kChunk;
    // A short read or write ends the loop at its next test; the block is still freed below.
    ok = ReadStruct(source, block, count) == count && WriteStruct(target, block, count) == count;
    left -= count;
  }
  FreeMem(block);
  return ok;
}
