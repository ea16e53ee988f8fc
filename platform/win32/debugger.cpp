#include "platform/debugger.h"
#include "platform/replaceable.h"
#include "platform/c_heap.h"

#include <windows.h>

namespace plat {
namespace {

class SystemDebugger final : public Debugger {
 public:
  bool IsAttached() override { return IsDebuggerPresent() != FALSE; }
  void Break() override { DebugBreak(); }
};

Replaceable<Debugger> g_installed;

}  // namespace

Debugger& GetDebugger() {
  // Never destroyed (threads may still use it while the process exits),
  // and made without taking memory.
  return g_installed.Get(StaticObject<SystemDebugger>());
}

void SetDebuggerForTest(Debugger* debugger) { g_installed.Set(debugger); }

}  // namespace plat
