#include "platform/debug_output.h"
#include "platform/replaceable.h"
#include "platform/c_heap.h"

#include <windows.h>

#include "platform/standard_output.h"

namespace plat {
namespace {

// The debugger's output, and the error stream when the program has one (a
// program started from a console, or with its error stream redirected),
// through the queue of WriteStandardError, so that a message never waits for
// the stream. The debugger's part takes no memory: a message may report that
// none is left.
class SystemDebugOutput final : public DebugOutput {
 public:
  void Write(const char* text, std::size_t length) override {
    WriteStandardError(text, length);
    if (IsDebuggerPresent()) WriteToDebugger(text, length);
  }

 private:
  // In pieces that end on whole characters, each converted on the stack.
  static void WriteToDebugger(const char* text, std::size_t length) {
    constexpr std::size_t kPiece = 1024;
    wchar_t wide[kPiece + 1];
    while (length > 0) {
      std::size_t n = length < kPiece ? length : kPiece;
      // Back off to the start of a UTF-8 sequence.
      while (n < length && n > 1 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
      const int count = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), wide, static_cast<int>(kPiece));
      if (count <= 0) return;
      wide[count] = L'\0';
      OutputDebugStringW(wide);
      text += n;
      length -= n;
    }
  }
};

Replaceable<DebugOutput> g_installed;

}  // namespace

DebugOutput& GetDebugOutput() {
  // Never destroyed (threads may still use it while the process exits),
  // and made without taking memory.
  return g_installed.Get(StaticObject<SystemDebugOutput>());
}

void SetDebugOutputForTest(DebugOutput* output) { g_installed.Set(output); }

}  // namespace plat
