#include "platform/beep.h"

#include <windows.h>

#include "platform/c_heap.h"
#include "platform/display.h"
#include "platform/replaceable.h"

namespace plat {
namespace {

// The desktop's default sound; a headless process has nothing to sound.
class SystemBeeper final : public Beeper {
 public:
  void Beep() override {
    if (HaveDisplay()) MessageBeep(MB_OK);
  }
};

Replaceable<Beeper> g_installed;

}  // namespace

Beeper& GetBeeper() {
  // Never destroyed (threads may still use it while the process exits),
  // and made without taking memory.
  return g_installed.Get(StaticObject<SystemBeeper>());
}

void SetBeeperForTest(Beeper* beeper) { g_installed.Set(beeper); }

}  // namespace plat
