#include "platform/refusal.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/standard_output.h"

namespace plat {

namespace {
std::atomic<void (*)(const char*)> g_log{nullptr};
}

// Without a console the line would be lost: it also goes to the log, or
// before there is one to the debugger output, where a user can still find it.
void WriteRefusal(const char* line) {
  std::string text = line != nullptr ? line : "";
  text += '\n';
  WriteStandardError(text.data(), text.size());
  if (auto* log = g_log.load()) {
    log(line != nullptr ? line : "");
  } else {
    OutputDebugStringA(text.c_str());
  }
}

void SetRefusalLog(void (*log)(const char* line)) { g_log.store(log); }

}  // namespace plat
