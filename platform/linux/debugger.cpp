#include "platform/debugger.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

class ProcDebugger final : public Debugger {
 public:
  bool IsAttached() override {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (f == nullptr) return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "TracerPid:", 10) == 0) {
        attached = std::strtol(line + 10, nullptr, 10) != 0;
        break;
      }
    }
    std::fclose(f);
    return attached;
  }
  void Break() override { std::raise(SIGTRAP); }
};

std::atomic<Debugger*> g_override{nullptr};

}  // namespace

Debugger& GetDebugger() {
  static ProcDebugger real;
  Debugger* d = g_override.load(std::memory_order_acquire);
  return d != nullptr ? *d : real;
}

void SetDebuggerForTest(Debugger* debugger) { g_override.store(debugger, std::memory_order_release); }

}  // namespace plat
