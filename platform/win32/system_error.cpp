#include "platform/system_error.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/text.h"

namespace plat {

// Two sources: the system's own calls set the thread's last error, the C
// library's set errno. The system's is asked first.
void ClearSystemError() {
  SetLastError(0);
  errno = 0;
}

std::string LastSystemErrorText() {
  const DWORD code = GetLastError();
  const int error = errno;
  if (code != 0) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text != nullptr) {
      DWORD end = n;
      // Without the line end the system puts after its texts.
      while (end > 0 && (text[end - 1] == L'\r' || text[end - 1] == L'\n' || text[end - 1] == L' ')) --end;
      out = Narrow(text, end);
    }
    if (text != nullptr) LocalFree(text);
    if (!out.empty()) return out;
    return "error " + std::to_string(code);
  }
  if (error != 0) return std::strerror(error);
  return "unknown error";
}

}  // namespace plat
