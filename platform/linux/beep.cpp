#include "platform/beep.h"
#include "platform/replaceable.h"

namespace plat {
namespace {

// A headless process has no sound to give; the GUI replaces this.
class SilentBeeper final : public Beeper {
 public:
  void Beep() override {}
};

Replaceable<Beeper> g_installed;

}  // namespace

Beeper& GetBeeper() {
  // Never destroyed: threads may still use it while the process exits.
  static SilentBeeper& real = *new SilentBeeper;
  return g_installed.Get(real);
}

void SetBeeperForTest(Beeper* beeper) { g_installed.Set(beeper); }

}  // namespace plat
