#include "platform/debug_output.h"
#include "platform/replaceable.h"
#include "platform/c_heap.h"

#include "platform/standard_output.h"

namespace plat {
namespace {

// Each message is queued whole for stderr, and dropped while stderr takes
// nothing: a log line never waits for whoever reads it.
class StderrOutput final : public DebugOutput {
 public:
  void Write(const char* text, std::size_t length) override { WriteStandardError(text, length); }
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
