#include "platform/debug_output.h"
#include "platform/replaceable.h"
#include "platform/c_heap.h"

#include <cerrno>
#include <unistd.h>

namespace plat {
namespace {

class StderrOutput final : public DebugOutput {
 public:
  void Write(const char* text, std::size_t length) override {
    // One write per message; only a short write (a pipe that is full) or a
    // signal makes us continue with the rest.
    while (length > 0) {
      ssize_t n = ::write(2, text, length);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      text += n;
      length -= static_cast<std::size_t>(n);
    }
  }
};

Replaceable<DebugOutput> g_installed;

}  // namespace

DebugOutput& GetDebugOutput() {
  // Never destroyed (threads may still use it while the process exits),
  // and made without taking memory.
  return g_installed.Get(StaticObject<StderrOutput>());
}

void SetDebugOutputForTest(DebugOutput* output) { g_installed.Set(output); }

}  // namespace plat
