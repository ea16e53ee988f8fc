#include "platform/win32/system_path.h"

#include <windows.h>

#include <cwchar>

#include "platform/win32/text.h"

namespace plat {

namespace {

// A folder's path must leave room for a file name of 8.3 characters within
// MAX_PATH; the same bound serves every call.
constexpr size_t kClassicLimit = MAX_PATH - 12;
constexpr size_t kLongestPath = 32767;
constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kLongSharePrefix[] = L"\\\\?\\UNC\\";

// "\\?\" paths are in the long form already; "\\.\" ones name devices.
bool LeftAsWritten(const wchar_t* path) {
  return std::wcsncmp(path, L"\\\\?\\", 4) == 0 || std::wcsncmp(path, L"\\\\.\\", 4) == 0;
}

bool CopyInto(const wchar_t* path, wchar_t* buffer, size_t capacity) {
  const size_t n = std::wcslen(path);
  if (n >= capacity) return false;
  std::wmemcpy(buffer, path, n + 1);
  return true;
}

}  // namespace

bool SystemPathInto(const wchar_t* path, wchar_t* buffer, size_t capacity) {
  if (path == nullptr || buffer == nullptr || capacity == 0) return false;
  if (*path == L'\0' || LeftAsWritten(path)) return CopyInto(path, buffer, capacity);
  // Short texts can still be long paths: relative ones below a long current
  // folder. The full path is made behind room for the longest prefix.
  constexpr size_t kRoom = sizeof kLongSharePrefix / sizeof kLongSharePrefix[0] - 1;
  if (capacity <= kRoom + 1) return CopyInto(path, buffer, capacity);
  const DWORD n = GetFullPathNameW(path, static_cast<DWORD>(capacity - kRoom), buffer + kRoom, nullptr);
  // A path the system cannot complete is handed on as written: the call
  // then fails as it would have.
  if (n == 0 || n >= capacity - kRoom || n < kClassicLimit) return CopyInto(path, buffer, capacity);
  // The long form takes backslashes only and no "." or ".." steps: the full
  // path has neither.
  const wchar_t* full = buffer + kRoom;
  const bool share = full[0] == L'\\' && full[1] == L'\\';
  const wchar_t* prefix = share ? kLongSharePrefix : kLongPrefix;
  const size_t prefix_length = std::wcslen(prefix);
  const wchar_t* rest = share ? full + 2 : full;
  const size_t rest_length = std::wcslen(rest);
  // The rest moves left (never right: the room is at least the prefix).
  std::wmemmove(buffer + prefix_length, rest, rest_length + 1);
  std::wmemcpy(buffer, prefix, prefix_length);
  return true;
}

std::wstring SystemPath(const std::wstring& path) {
  if (path.empty() || LeftAsWritten(path.c_str())) return path;
  // Most paths are short: one look on the stack tells.
  wchar_t classic[MAX_PATH];
  const DWORD first = GetFullPathNameW(path.c_str(), MAX_PATH, classic, nullptr);
  if (first != 0 && first < kClassicLimit) return path;
  std::wstring out(kLongestPath + 16, L'\0');
  if (!SystemPathInto(path.c_str(), out.data(), out.size())) return path;
  out.resize(std::wcslen(out.c_str()));
  return out;
}

std::wstring SystemPath(const std::string& path) { return SystemPath(Widen(path)); }

}  // namespace plat
