/*
 * Copies the process's current folder, as UTF-8, into a buffer the caller gives, and accepts any
 * non-null folder as a base for paths.
 */
#include "platform/current_dir.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/win32/text.h"

namespace plat {

bool GetCurrentDir(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = '\0';
  wchar_t wide[MAX_PATH * 4];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, wide);
  // Zero is a failure, and a count at the buffer's size means the path did not fit.
  if (n == 0 || n >= MAX_PATH * 4) return false;
  const std::string text = Narrow(wide, n);
  if (text.empty() || text.size() >= size) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// "\\" is the separator of the system's own paths.
bool UsableAsBaseDir(const char* dir) { return dir != nullptr; }

}  // namespace plat
