#include "platform/debugger.h"
#include "platform/replaceable.h"
#include "platform/c_heap.h"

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

Replaceable<Debugger> g_installed;

}  // namespace

Debugger& GetDebugger() {
  // Never destroyed (threads may still use it while the process exits),
  // and made without taking memory.
  return g_installed.Get(StaticObject<ProcDebugger>());
}

void SetDebuggerForTest(Debugger* debugger) { g_installed.Set(debugger); }

}  // namespace plat
