#include "app/app_log.h"

#include <cstdarg>
#include <string>

#include "Exec/exec_string.h"
#include "Exec/paths.h"
#include "platform/file_system.h"
#include "platform/local_time.h"

namespace {
constexpr size_t kLineSize = 1024;
}  // namespace

std::FILE* OpenUdpLog() {
  char name[128];
  LogBaseName(name);
  std::string fileName = std::string(name) + "." + "txt";
  // Built here rather than with the shared path builders: lines may come
  // from any thread.
  std::string path = RootPath();
  if (!path.empty() && !HasTrailingSlash(path.c_str())) path += '\\';
  path += "Logs\\" + fileName;
  return plat::OpenFile(path.c_str(), "a+");
}

void LogPrintf(const char* format, ...) {
  char message[kLineSize];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  if (length < 0) message[0] = '\0';

  plat::LocalTime now = plat::GetLocalClock().Now();
  char line[kLineSize];
  // A message longer than the room behind the time stamp is cut.
  if (std::snprintf(line, sizeof line, "[%02d/%02d/%04d:%02d:%02d] %s", now.day, now.month, now.year, now.hour,
                    now.minute, message) < 0) {
    return;
  }

  std::FILE* file = OpenUdpLog();
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", line);
  std::fclose(file);
}

void AppLogLine(const char* text) { LogPrintf("%s", text); }
