#include "platform/beep.h"

#include <atomic>

namespace plat {
namespace {

// A headless process has no sound to give; the GUI replaces this.
class SilentBeeper final : public Beeper {
 public:
  void Beep() override {}
};

std::atomic<Beeper*> g_override{nullptr};

}  // namespace

Beeper& GetBeeper() {
  static SilentBeeper real;
  Beeper* b = g_override.load(std::memory_order_acquire);
  return b != nullptr ? *b : real;
}

void SetBeeperForTest(Beeper* beeper) { g_override.store(beeper, std::memory_order_release); }

}  // namespace plat
