#include "platform/refusal.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/c_heap.h"
#include "platform/display.h"
#include "platform/log_file.h"
#include "platform/standard_output.h"
#include "platform/win32/desktop.h"
#include "platform/win32/text.h"

namespace plat {

namespace {

constexpr wchar_t kTitle[] = L"Quorvane";

std::atomic<void (*)(const char*)> g_log{nullptr};

// The refusal boxes still open. Never destroyed: a box may be answered
// while the process ends.
struct OpenBoxes {
  std::mutex lock;
  std::condition_variable answered;
  int count = 0;  // guarded by lock
};
OpenBoxes& Boxes() { return StaticObject<OpenBoxes>(); }

void ShowBox(const std::wstring& text) { ShowSystemBox(text.c_str(), kTitle, MB_OK | MB_ICONERROR); }

void BoxAnswered() {
  OpenBoxes& boxes = Boxes();
  {
    std::lock_guard<std::mutex> hold(boxes.lock);
    --boxes.count;
  }
  boxes.answered.notify_all();
}

// The box on a thread of its own, so that the caller (start-up, the web
// server's start) goes on while it is open: the box is modal for that
// thread's windows only, and the program's windows stay usable.
void ShowBoxAside(std::wstring text) {
  {
    std::lock_guard<std::mutex> hold(Boxes().lock);
    ++Boxes().count;
  }
  try {
    std::thread([text = std::move(text)] {
      ShowBox(text);
      BoxAnswered();
    }).detach();
    return;
  } catch (const std::system_error&) {
  }
  // No thread to be had: the box here, rather than none.
  ShowBox(text);
  BoxAnswered();
}

// Whether the error stream goes where someone reads it: a console, a file
// or a pipe. A program of the windows subsystem started from Explorer, or
// from a command prompt without a redirection, has none; a handle to NUL
// counts as none.
bool ErrorStreamIsRead() {
  HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return false;
  switch (GetFileType(stream)) {
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
      return true;
    case FILE_TYPE_CHAR: {
      DWORD mode = 0;
      return GetConsoleMode(stream, &mode) != FALSE;
    }
    default:
      return false;
  }
}

// Appends the line, after the local time, to the refusal file beside the
// program (whatever the length of its path).
void AppendToRefusalFile(const std::string& line) {
  std::wstring program(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
  if (n == 0 || n >= program.size()) return;
  program.resize(n);
  const size_t slash = program.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return;
  const std::string path = Narrow(program.substr(0, slash + 1)) + kRefusalFileName;
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  const std::string text = stamp + line;
  AppendLine(path.c_str(), text.data(), text.size());
}

}  // namespace

void WriteRefusal(const char* line) {
  const std::string text = line != nullptr ? line : "";
  const std::string with_end = text + '\n';
  WriteStandardError(with_end.data(), with_end.size());
  OutputDebugStringA(with_end.c_str());
  // The log does not echo it on the error stream, which has it already.
  auto* log = g_log.load();
  if (log != nullptr) log(text.c_str());
  if (ErrorStreamIsRead()) return;
  if (HaveDisplay() || OpenDisplay()) {
    ShowBoxAside(Widen(text));
  } else if (log == nullptr) {
    AppendToRefusalFile(text);
  }
}

void WaitForRefusalBoxes() {
  OpenBoxes& boxes = Boxes();
  std::unique_lock<std::mutex> hold(boxes.lock);
  boxes.answered.wait(hold, [&boxes] { return boxes.count == 0; });
}

void SetRefusalLog(void (*log)(const char* line)) { g_log.store(log); }

void WriteUnloggedLine(const char* line) {
  const std::string text = line != nullptr ? line : "";
  const std::string with_end = text + '\n';
  WriteStandardError(with_end.data(), with_end.size());
  if (!ErrorStreamIsRead()) AppendToRefusalFile(text);
}

}  // namespace plat
