#include "platform/tray_icon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/linux/tray_icon_gtk.h"
#include "tests/unit/platform_gtk/display_fixture.h"

namespace {

using TrayGtk = OnDisplay;

intptr_t NoEvents(plat::TrayWindow*, uint32_t, uintptr_t, intptr_t) { return 0; }

plat::TrayIconData Icon(plat::TrayWindow* window, const char* tip) {
  plat::TrayIconData data{};
  data.window = window;
  data.id = 131;
  data.flags = plat::kTrayMessage | plat::kTrayTip;
  data.callback_message = 0xC000;
  std::strncpy(data.tip, tip, sizeof data.tip - 1);
  return data;
}

// A change asked from another thread is carried out later on the GUI thread.
// By then its icon may be gone and a new one may stand under the same window
// and id (the same window made again, or a new window at a freed window's
// address): the change must not reach the new icon.
TEST_F(TrayGtk, APostedChangeNeverReachesANewerIcon) {
  plat::TrayIconService& tray = plat::GetTrayIconService();
  for (bool same_window : {true, false}) {
    plat::TrayWindow* window = tray.MakeMessageWindow("WC_TEST", NoEvents);
    ASSERT_TRUE(tray.Notify(plat::TrayOperation::add, Icon(window, "first")));
    std::thread battery([&] {
      plat::TrayIconData change = Icon(window, "stale");
      change.flags = plat::kTrayTip;
      EXPECT_TRUE(tray.Notify(plat::TrayOperation::modify, change));
    });
    battery.join();
    ASSERT_TRUE(tray.Notify(plat::TrayOperation::remove, Icon(window, "")));
    if (!same_window) {
      tray.DestroyMessageWindow(window);
      window = tray.MakeMessageWindow("WC_TEST", NoEvents);
    }
    ASSERT_TRUE(tray.Notify(plat::TrayOperation::add, Icon(window, "fresh")));
    RunPosted();
    EXPECT_EQ(plat::TrayTooltipForTest(window, 131), "fresh") << same_window;
    ASSERT_TRUE(tray.Notify(plat::TrayOperation::remove, Icon(window, "")));
    tray.DestroyMessageWindow(window);
  }
}

}  // namespace
