/*
 * Converts between UTF-8 and UTF-16 with the system's converters. Widen and Narrow call the
 * converter twice, first without a buffer to learn the length, then to fill a string of that size;
 * empty input, input longer than INT_MAX or input that does not convert gives an empty string.
 */
#include "platform/win32/text.h"

#include <windows.h>

#include <climits>
#include <cstring>

namespace plat {

std::wstring Widen(const char* text) { return Widen(std::string(text != nullptr ? text : "")); }

std::wstring Widen(const std::string& text) {
  // The system's converter takes lengths as int.
  if (text.empty() || text.size() > INT_MAX) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (wide <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), wide);
  return out;
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (text == nullptr || length == 0 || length > INT_MAX) return std::string();
  const int count = static_cast<int>(length);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, count, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

bool WidenInto(const char* text, size_t length, wchar_t* buffer, size_t capacity) {
  if (capacity == 0) return false;
  // The buffer reads as empty on every return after this.
  buffer[0] = L'\0';
  if (length == 0) return true;
  if (text == nullptr || length > INT_MAX || capacity > INT_MAX) return false;
  // One place is kept for the NUL: with capacity 4, at most 3 wide characters fit, and longer text
  // fails the conversion.
  const int wide = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), buffer,
                                       static_cast<int>(capacity) - 1);
  if (wide <= 0) {
    buffer[0] = L'\0';
    return false;
  }
  buffer[wide] = L'\0';
  return true;
}

}  // namespace plat
