#include "platform/file_replace.h"

#include <windows.h>

#include <string>

#include "platform/file_system.h"
#include "platform/win32/system_path.h"
#include "platform/win32/text.h"

namespace plat {
namespace {

// The file a path finally names: a symbolic link is followed to its target.
// A missing file stays as named. False when the name exists but cannot be
// looked at.
bool FinalPath(const std::wstring& path, std::wstring* target, bool* exists) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *exists = false;
    *target = path;
    return error == ERROR_FILE_NOT_FOUND;
  }
  *exists = true;
  wchar_t final_path[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, final_path, 32768, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  *target = n > 0 && n < 32768 ? std::wstring(final_path, n) : path;
  return true;
}

// Removes the temporary files that earlier writes of `target` left when
// they were cut short (the process killed): regular files named
// "<name>.tmp<digits>" beside it, the name compared as the system compares
// names. No other process writes the same file (the program holds its
// instance lock), so none of them is still being written.
void RemoveStaleTemporaries(const std::wstring& target) {
  const size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash);
  const std::wstring prefix = target.substr(slash == std::wstring::npos ? 0 : slash + 1) + L".tmp";
  WIN32_FIND_DATAW found;
  // The system's pattern also matches short names: every entry is checked
  // by its own name below.
  HANDLE search = FindFirstFileExW((folder + L"\\" + prefix + L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name.size() <= prefix.size() || _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
    if (name.find_first_not_of(L"0123456789", prefix.size()) != std::wstring::npos) continue;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    DeleteFileW((folder + L"\\" + name).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

bool WriteAll(HANDLE h, const void* data, uint32_t size) {
  const char* bytes = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!WriteFile(h, bytes + done, size - done, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

bool ReplaceFileContents(const char* path, const void* data, uint32_t size) {
  if (path == nullptr || *path == '\0' || (data == nullptr && size != 0)) return false;
  const std::string native = NativePath(path);
  if (native.back() == '\\' || native.back() == '/') return false;
  std::wstring target;
  bool exists = false;
  if (!FinalPath(SystemPath(native), &target, &exists)) return false;

  // An existing target must be a regular file that this process may write,
  // as a plain open for writing would find.
  if (exists) {
    HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    // A read-only file is one nobody may write, whatever rights the
    // process has.
    BY_HANDLE_FILE_INFORMATION info;
    const bool regular = GetFileType(probe) == FILE_TYPE_DISK && GetFileInformationByHandle(probe, &info) &&
                         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
    CloseHandle(probe);
    if (!regular) return false;
  }

  // One temporary name per process: callers serialise their writes of one
  // file. Those of earlier processes are left only by writes cut short.
  RemoveStaleTemporaries(target);
  const std::wstring temp = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(h, data, size) && FlushFileBuffers(h);
  ok = CloseHandle(h) && ok;
  // The new file is renamed over the old one in one step, written through
  // to the disk, so that a reader finds the old contents or the new at every
  // moment. (ReplaceFileW is no such step everywhere: under Wine it first
  // moves the old file away.) Only where the rename is refused, as for a
  // file that another program holds open without sharing its deletion, does
  // the system's replacement get a try.
  if (ok && exists) {
    ok = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
         ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
  } else if (ok) {
    ok = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  }
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

bool DeleteFileAt(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  return DeleteFileW(SystemPath(NativePath(path)).c_str()) != FALSE;
}

}  // namespace plat
