#include "platform/refusal.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/common/error_stream.h"

namespace plat {

namespace {
std::atomic<void (*)(const char*)> g_log{nullptr};
}

// A program started from a console, or with its error stream redirected, has
// one; a program of the windows subsystem started otherwise has none.
void WriteErrorStream(const char* bytes, std::size_t length) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD written = 0;
    const DWORD piece = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
    if (!WriteFile(error, bytes, piece, &written, nullptr) || written == 0) return;
    bytes += written;
    length -= written;
  }
}

// Without a console the line would be lost: it also goes to the log, or
// before there is one to the debugger output, where a user can still find it.
void WriteRefusal(const char* line) {
  std::string text = line != nullptr ? line : "";
  text += '\n';
  WriteErrorStream(text.data(), text.size());
  if (auto* log = g_log.load()) {
    log(line != nullptr ? line : "");
  } else {
    OutputDebugStringA(text.c_str());
  }
}

void SetRefusalLog(void (*log)(const char* line)) { g_log.store(log); }

}  // namespace plat
