/*
 * Picks the existing regular file a program path stands for, judged by its file attributes alone.
 * A path already ending in ".exe" or ".com" (any case) is never tried with another ending added.
 */
#include "platform/win32/program_files.h"

#include <windows.h>

namespace plat {

namespace {

bool IsRegularFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool EndsWithNoCase(const std::wstring& text, const wchar_t* ending) {
  const size_t n = wcslen(ending);
  // The ending must be strictly shorter than the text, so a bare ".exe" does not match; "a.EXE" (5
  // > 4) does.
  return text.size() > n && _wcsicmp(text.c_str() + text.size() - n, ending) == 0;
}

}  // namespace

std::wstring RunnableProgram(const std::wstring& path) {
  if (path.empty()) return L"";
  static const wchar_t* const kEndings[] = {L".exe", L".com"};
  for (const wchar_t* ending : kEndings) {
    if (EndsWithNoCase(path, ending)) return IsRegularFile(path) ? path : L"";
  }
  // For example, "tool" tries "tool.exe", then "tool.com".
  for (const wchar_t* ending : kEndings) {
    const std::wstring candidate = path + ending;
    if (IsRegularFile(candidate)) return candidate;
  }
  return L"";
}

}  // namespace plat
