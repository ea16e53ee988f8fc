#include "platform/beep.h"

#include <gtk/gtk.h>

#include "platform/c_heap.h"
#include "platform/display.h"
#include "platform/message_loop.h"
#include "platform/replaceable.h"

namespace plat {
namespace {

void BeepOnDisplay() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
}

// The display's bell on a desktop, sounded by the GUI thread (another thread
// hands it over without waiting); a headless process has nothing to sound.
class DisplayBeeper final : public Beeper {
 public:
  void Beep() override {
    if (!HaveDisplay()) return;
    if (OnMessageLoopThread()) {
      BeepOnDisplay();
    } else {
      PostToMessageLoop(BeepOnDisplay);
    }
  }
};

Replaceable<Beeper> g_installed;

}  // namespace

Beeper& GetBeeper() {
  // Never destroyed (threads may still use it while the process exits),
  // and made without taking memory.
  return g_installed.Get(StaticObject<DisplayBeeper>());
}

void SetBeeperForTest(Beeper* beeper) { g_installed.Set(beeper); }

}  // namespace plat
