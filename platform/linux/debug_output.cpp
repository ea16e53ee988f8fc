#include "platform/debug_output.h"

#include <atomic>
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

std::atomic<DebugOutput*> g_override{nullptr};

}  // namespace

DebugOutput& GetDebugOutput() {
  static StderrOutput real;
  DebugOutput* o = g_override.load(std::memory_order_acquire);
  return o != nullptr ? *o : real;
}

void SetDebugOutputForTest(DebugOutput* output) { g_override.store(output, std::memory_order_release); }

}  // namespace plat
