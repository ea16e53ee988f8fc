#include "platform/log_file.h"

#include <windows.h>

#include <cstring>

#include "platform/win32/system_path.h"
#include "platform/win32/text.h"

namespace plat {

namespace {

// The process's appends take turns. Windows puts each write of a handle
// opened for appending only at the end of the file in one step, but Wine
// finds the end and then writes there, so lines that threads append at once
// overwrite each other. Static and needing no set-up: lines are logged during
// static construction and destruction as well.
SRWLOCK g_append_lock = SRWLOCK_INIT;

}  // namespace

bool AppendLine(const char* native_path, const char* text, std::size_t length) {
  if (native_path == nullptr || *native_path == '\0') return false;
  // Everything on the stack: the line may report that no memory is left.
  wchar_t written_path[4096];
  if (!WidenInto(native_path, std::strlen(native_path), written_path, sizeof written_path / sizeof written_path[0])) {
    return false;
  }
  // A log below a long base folder passes the system's classic limit.
  wchar_t path[4096 + 16];
  if (!SystemPathInto(written_path, path, sizeof path / sizeof path[0])) return false;
  // Appending only: the system puts every write at the end, whoever else
  // writes the file meanwhile.
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // As every file the program writes: a regular file only.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }
  // The line and its line end in one write when they fit the buffer, so
  // that lines of several writers never mix.
  char line[2048];
  DWORD written = 0;
  AcquireSRWLockExclusive(&g_append_lock);
  if (length + 2 <= sizeof line) {
    std::memcpy(line, text, length);
    line[length] = '\r';
    line[length + 1] = '\n';
    WriteFile(file, line, static_cast<DWORD>(length + 2), &written, nullptr);
  } else {
    WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
    WriteFile(file, "\r\n", 2, &written, nullptr);
  }
  ReleaseSRWLockExclusive(&g_append_lock);
  CloseHandle(file);
  return true;
}

}  // namespace plat
