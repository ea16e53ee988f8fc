// Texts cross the platform interface as UTF-8; the wide-character API of
// Windows takes UTF-16. These convert at each call.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Widen(const char* text);
std::wstring Widen(const std::string& text);

// UTF-16 to UTF-8.
std::string Narrow(const wchar_t* text, size_t length);
std::string Narrow(const std::wstring& text);

// UTF-8 into a caller's buffer of `capacity` wide characters, NUL-terminated,
// without taking memory (for paths used while a failure is reported). False
// when it does not fit.
bool WidenInto(const char* text, size_t length, wchar_t* buffer, size_t capacity);

}  // namespace plat
