#include "platform/file_system.h"

#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/common/name_pattern.h"
#include "platform/win32/program_files.h"
#include "platform/win32/system_path.h"
#include "platform/win32/text.h"

namespace plat {
namespace {

// What a name stands for, links followed: the attributes of the object a
// handle opened on it reaches, and whether that is a file on a disk.
struct Looked {
  bool exists = false;
  bool seen = false;  // false when it exists but could not be looked at
  DWORD attributes = 0;
  bool disk = false;
};

Looked LookAt(const std::wstring& path) {
  Looked out;
  // No access asked: a look needs none, and shares with every other user.
  // The backup flag lets the open reach a folder.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    out.exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME;
    return out;
  }
  out.exists = true;
  BY_HANDLE_FILE_INFORMATION info;
  out.disk = GetFileType(h) == FILE_TYPE_DISK;
  if (out.disk && GetFileInformationByHandle(h, &info)) {
    out.seen = true;
    out.attributes = info.dwFileAttributes;
  } else {
    out.seen = !out.disk;  // a device or a pipe: seen to be no file
  }
  CloseHandle(h);
  return out;
}

bool IsRegular(const Looked& l) {
  return l.exists && l.seen && l.disk && (l.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
bool IsFolder(const Looked& l) { return l.exists && l.seen && l.disk && (l.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// The errno a plain C-library open would set for the system's error.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      return EINVAL;
  }
}

}  // namespace

// Path texts are the system's own paths: drive letters are the real drives,
// and the system itself matches names without regard to case.
std::string NativePath(const char* path) { return path != nullptr ? path : ""; }

std::FILE* OpenFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || *path == '\0') return nullptr;
  const bool plus = std::strchr(mode, '+') != nullptr;
  const bool exclusive = std::strchr(mode, 'x') != nullptr;
  const bool binary = std::strchr(mode, 'b') != nullptr;
  DWORD access = 0;
  DWORD disposition = 0;
  int flags = binary ? _O_BINARY : _O_TEXT;
  switch (mode[0]) {
    case 'r':
      access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
      disposition = OPEN_EXISTING;
      flags |= plus ? _O_RDWR : _O_RDONLY;
      break;
    case 'w':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;  // emptied below, once known to be a file
      flags |= plus ? _O_RDWR : _O_WRONLY;
      break;
    case 'a':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;
      flags |= (plus ? _O_RDWR : _O_WRONLY) | _O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  // The C library here ignores "x": the system's "create new" refuses an
  // existing name itself.
  if (exclusive) disposition = CREATE_NEW;
  const std::wstring wide = SystemPath(path);
  const Looked before = LookAt(wide);
  if (before.exists && !IsRegular(before)) {
    errno = IsFolder(before) ? EISDIR : EINVAL;
    return nullptr;
  }
  // Not inherited by programs this one starts; shared as files are
  // elsewhere, so that a reader never keeps the file from being replaced.
  HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (!regular || (mode[0] == 'w' && !SetEndOfFile(h))) {
    CloseHandle(h);
    errno = EINVAL;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  // The stream's mode without the letters only the open needed.
  char stream_mode[4] = {mode[0], 0, 0, 0};
  size_t n = 1;
  if (plus) stream_mode[n++] = '+';
  stream_mode[n] = binary ? 'b' : 't';
  std::FILE* f = _fdopen(fd, stream_mode);
  if (f == nullptr) _close(fd);
  return f;
}

// Dates and file times go on past 2038, and files may pass 2 GiB, in both
// widths.
static_assert(sizeof(time_t) == 8, "time is 64 bits");

int64_t FilePosition(std::FILE* file) { return file != nullptr ? static_cast<int64_t>(_ftelli64(file)) : -1; }

bool SeekFile(std::FILE* file, int64_t offset, int origin) {
  return file != nullptr && _fseeki64(file, offset, origin) == 0;
}

PathKind KindOfPath(const char* path) {
  if (path == nullptr || *path == '\0') return PathKind::missing;
  const Looked l = LookAt(SystemPath(path));
  if (!l.exists) return PathKind::missing;
  if (IsRegular(l)) return PathKind::file;
  return IsFolder(l) ? PathKind::folder : PathKind::other;
}

bool IsDirectory(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  return IsFolder(LookAt(SystemPath(path)));
}

// A program the system starts: "tools\avrdude" stands for
// "tools\avrdude.exe" as on the command line.
bool IsProgramFile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  return !RunnableProgram(Widen(path)).empty();
}

bool MakeDirectory(const char* path, bool* alreadyExists) {
  if (alreadyExists != nullptr) *alreadyExists = false;
  if (path == nullptr || *path == '\0') return false;
  if (CreateDirectoryW(SystemPath(path).c_str(), nullptr)) return true;
  if (alreadyExists != nullptr) *alreadyExists = GetLastError() == ERROR_ALREADY_EXISTS;
  return false;
}

bool RemoveFolder(const char* path, int* error) {
  if (error != nullptr) *error = 0;
  if (path == nullptr || *path == '\0') {
    if (error != nullptr) *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (RemoveDirectoryW(SystemPath(path).c_str())) return true;
  if (error != nullptr) *error = static_cast<int>(GetLastError());
  return false;
}

bool FindEntries(const char* folder, const char* pattern, std::vector<FolderEntry>* entries) {
  entries->clear();
  if (folder == nullptr || pattern == nullptr) return false;
  std::string base = *folder == '\0' ? "." : folder;
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  WIN32_FIND_DATAW found;
  // Every name, matched here: the system's own patterns also match the short
  // 8.3 names, which the program never shows.
  HANDLE search = FindFirstFileExW(SystemPath(base + "*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  const bool everything = std::strcmp(pattern, "*.*") == 0;
  do {
    const std::string name = Narrow(found.cFileName, std::wcslen(found.cFileName));
    if (name.empty() || (!everything && !MatchPattern(pattern, name.c_str()))) continue;
    // A link to a folder (a reparse point) is not a folder here, so a walk
    // never leaves the tree.
    const DWORD a = found.dwFileAttributes;
    const bool isDirectory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    entries->push_back(FolderEntry{name, isDirectory});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // A stable order, whatever order the file system keeps.
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

uint32_t CurrentDrive() {
  const int drive = _getdrive();
  return drive > 0 ? static_cast<uint32_t>(drive) : 0;
}

bool SelectDrive(uint32_t drive) { return drive >= 1 && drive <= 26 && _chdrive(static_cast<int>(drive)) == 0; }

std::vector<DriveInfo> ListDrives() {
  std::vector<DriveInfo> drives;
  const DWORD present = GetLogicalDrives();
  for (uint32_t number = 3; number <= 26; ++number) {
    if ((present & (1u << (number - 1))) == 0) continue;
    const wchar_t root[4] = {static_cast<wchar_t>(L'A' + number - 1), L':', L'\\', L'\0'};
    const UINT type = GetDriveTypeW(root);
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN) continue;
    wchar_t label[MAX_PATH + 1] = {};
    DWORD flags = 0;
    // A drive without its medium answers nothing: it is listed without a
    // label.
    if (!GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, &flags, nullptr, 0)) {
      label[0] = L'\0';
      flags = 0;
    }
    drives.push_back(DriveInfo{number, type, flags, Narrow(label, std::wcslen(label))});
  }
  return drives;
}

}  // namespace plat
