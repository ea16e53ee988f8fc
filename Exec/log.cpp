#include "Exec/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "Exec/exec_base.h"
#include "Exec/exec_init.h"
#include "platform/assert_prompt.h"
#include "platform/debug_output.h"
#include "platform/debugger.h"
#include "platform/file_system.h"
#include "platform/local_time.h"
#include "platform/log_file.h"

namespace {

constexpr char kBanner[] = "------------- Mirrane Message ------------- ";
constexpr char kLogName[] = "Log.txt";
constexpr size_t kLogPathMax = 255;
static_assert(kLongestLogDirectory == kLogPathMax - (sizeof kLogName - 1));
constexpr uint32_t kFormatBufferSize = 65536;
// The longest message Log passes on.
constexpr size_t kLongestMessage = 511;

// The native path of "Log.txt", made by LogInit, the only place where the log
// directory is set, so that writing a line takes no memory. Before LogInit the
// directory is empty and the file is "Log.txt" in the current folder.
char g_nativeLogPath[4096] = "Log.txt";
std::atomic<bool> g_haveNativeLogPath{true};

thread_local int t_reportDepth = 0;

std::atomic<bool> g_toldPathTooLong{false};

void TellPathTooLong() {
  if (g_toldPathTooLong.exchange(true)) return;
  static const char text[] = "Log: the log directory and \"Log.txt\" do not fit 255 characters; no log file is written.\n";
  plat::GetDebugOutput().Write(text, sizeof text - 1);
}

// Per-thread format buffers. A thread takes a buffer on its first FormatText
// and hands it back to a spare stack when it ends; buffers are never freed,
// so a text stays readable until the process ends.
struct SpareBuffer {
  SpareBuffer* next;
};
std::mutex g_spareLock;
SpareBuffer* g_spare = nullptr;

char* TakeBuffer() {
  {
    std::lock_guard<std::mutex> lock(g_spareLock);
    if (g_spare != nullptr) {
      SpareBuffer* b = g_spare;
      g_spare = b->next;
      return reinterpret_cast<char*>(b);
    }
  }
  char* b = static_cast<char*>(std::malloc(kFormatBufferSize));
  if (b == nullptr) throw std::bad_alloc();
  return b;
}

void GiveBackBuffer(char* buffer) {
  SpareBuffer* b = reinterpret_cast<SpareBuffer*>(buffer);
  std::lock_guard<std::mutex> lock(g_spareLock);
  b->next = g_spare;
  g_spare = b;
}

thread_local char* t_formatBuffer = nullptr;
thread_local bool t_threadEnding = false;

struct FormatBufferReturn {
  ~FormatBufferReturn() {
    t_threadEnding = true;
    if (t_formatBuffer != nullptr) GiveBackBuffer(t_formatBuffer);
    t_formatBuffer = nullptr;
  }
};

char* ThreadFormatBuffer() {
  if (t_formatBuffer != nullptr) return t_formatBuffer;
  t_formatBuffer = TakeBuffer();
  // A buffer taken while the thread is already ending (a static destructor on
  // the main thread) simply stays with it.
  if (!t_threadEnding) {
    static thread_local FormatBufferReturn giveBack;
    (void)giveBack;
  }
  return t_formatBuffer;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

ReportScope::ReportScope() { ++t_reportDepth; }
ReportScope::~ReportScope() { --t_reportDepth; }
bool InReport() { return t_reportDepth > 0; }

bool LogFilePath(char* buffer) {
  const ExecBase& base = GetExecBase();
  buffer[0] = '\0';
  if (base.logPathTooLong) return false;
  size_t dir = std::strlen(base.logDirectory);
  if (dir > kLongestLogDirectory) return false;
  std::memcpy(buffer, base.logDirectory, dir);
  std::memcpy(buffer + dir, kLogName, sizeof kLogName);
  return true;
}

std::FILE* OpenLogFile(const char* mode) {
  char path[256];
  if (!LogFilePath(path)) return nullptr;
  return plat::OpenFile(path, mode);
}

namespace {

// The line into "Log.txt", named by the native path LogInit made.
void AppendToLogFile(const char* text, size_t length) {
  if (!g_haveNativeLogPath.load(std::memory_order_acquire)) {
    TellPathTooLong();
    return;
  }
  plat::AppendLine(g_nativeLogPath, text, length);
}

}  // namespace

// Takes no memory: the message is put together on the stack.
void LogWrite(const char* text) {
  text = OrEmpty(text);
  const size_t length = std::strlen(text);
  constexpr size_t kBannerLength = sizeof kBanner - 1;
  char message[kBannerLength + kLongestMessage + 1];
  plat::DebugOutput& output = plat::GetDebugOutput();
  if (kBannerLength + length + 1 <= sizeof message) {
    std::memcpy(message, kBanner, kBannerLength);
    std::memcpy(message + kBannerLength, text, length);
    message[kBannerLength + length] = '\n';
    output.Write(message, kBannerLength + length + 1);
  } else {
    // Longer than any message of Log: the three pieces one after another.
    output.Write(kBanner, kBannerLength);
    output.Write(text, length);
    output.Write("\n", 1);
  }

  AppendToLogFile(text, length);
}

void LogText(const char* text) {
  const ExecBase& base = GetExecBase();
  if (base.logHook != nullptr) base.logHook(OrEmpty(text));
  if (base.logMode != 0) LogWrite(text);
}

int Log(int32_t level, const char* format, ...) {
  const ExecBase& base = GetExecBase();
  if (base.logHook == nullptr && base.logMode == 0) return 0;
  if (level > base.logLevel) return 0;
  char text[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, OrEmpty(format), args);
  va_end(args);
  if (n < 0) {
    text[0] = '\0';
    n = 0;
  }
  if (n > static_cast<int>(sizeof text) - 1) n = static_cast<int>(sizeof text) - 1;
  if (base.logHook != nullptr) base.logHook(text);
  if (base.logMode != 0) LogWrite(text);
  return n;
}

void LogWithoutEcho(const char* text) {
  const ExecBase& base = GetExecBase();
  if (base.logLevel < 0) return;
  if (base.logHook == nullptr && base.logMode == 0) return;
  // Cut as Log cuts its messages.
  char cut[kLongestMessage + 1];
  std::snprintf(cut, sizeof cut, "%s", OrEmpty(text));
  if (base.logHook != nullptr) base.logHook(cut);
  if (base.logMode != 0) AppendToLogFile(cut, std::strlen(cut));
}

void LogInit(const ExecInit* init) {
  ExecBase& base = GetExecBase();
  size_t dir = strnlen(init->logDirectory, sizeof init->logDirectory);
  if (dir < sizeof base.logDirectory) {
    std::memcpy(base.logDirectory, init->logDirectory, dir);
    base.logDirectory[dir] = '\0';
    base.logPathTooLong = 0;
  } else {
    // Cutting the directory would log into some other folder: no file then.
    base.logDirectory[0] = '\0';
    base.logPathTooLong = 1;
  }

  char path[256];
  bool havePath = LogFilePath(path);
  g_haveNativeLogPath.store(false, std::memory_order_release);
  if (havePath && plat::NativePathInto(path, g_nativeLogPath, sizeof g_nativeLogPath)) {
    g_haveNativeLogPath.store(true, std::memory_order_release);
  }
  if (init->logMode == 2 && havePath) {
    if (std::FILE* f = plat::OpenFile(path, "w")) {
      std::fputs("Log Create\n", f);
      std::fclose(f);
    }
  }
  if (init->logMode != 0) {
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    plat::LocalTime t = plat::GetLocalClock().Now();
    const char* month = (t.month >= 1 && t.month <= 12) ? kMonths[t.month - 1] : "";
    char line[256];
    std::snprintf(line, sizeof line, "Exec Log Init %d %s %d at %02d:%02d:%02d", t.day, month, t.year, t.hour,
                  t.minute, t.second);
    LogWrite(line);
  }
}

char* FormatText(const char* format, ...) {
  char* buffer = ThreadFormatBuffer();
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, kFormatBufferSize, OrEmpty(format), args);
  va_end(args);
  if (n < 0) buffer[0] = '\0';
  return buffer;
}

bool AssertBoxWithRule(const char* file, int line, const char* condition, const char* message,
                       int rule_length) {
  static constexpr char kRule[] = "________________________________________________________________";
  const int rule = rule_length < 0 ? 0 : (rule_length > 64 ? 64 : rule_length);
  char text[1024];
  std::snprintf(text, sizeof text,
                "Mirrane Assert Box\n"
                "%.*s"
                "\n\n\nCond : %s\nMessage : %s\n\nIn file : %s, at line : %i",
                rule, kRule, OrEmpty(condition), OrEmpty(message), OrEmpty(file), line);
  ReportScope reporting;
  try {
    return plat::GetAssertPrompt().Ask("Mirrane assert !", text);
  } catch (const std::bad_alloc&) {
    // A prompt that needed memory the C heap no longer has: Cancel.
    return false;
  }
}

bool AssertBox(const char* file, int line, const char* condition, const char* message) {
  return AssertBoxWithRule(file, line, condition, message, 49);
}

void FailCheck(const char* file, int line, const char* message) {
  ReportScope reporting;
  if (AssertBox(file, line, "FALSE", message)) {
    plat::Debugger& debugger = plat::GetDebugger();
    if (debugger.IsAttached()) debugger.Break();
  }
  Log(0, "%s", OrEmpty(message));
}
