#include "app/system_tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/unit/app_tray/tray_fixture.h"

namespace {

// The battery step changes the icon from its own thread while the GUI thread
// deletes and makes it: it only ever meets a live icon.
TEST_F(TrayTest, TheBatteryThreadNeverMeetsADeletedIcon) {
  std::atomic<bool> stop{false};
  std::thread battery([&] {
    uint32_t level = 0;
    while (!stop.load()) {
      tray.icon_index = level++ % kTrayIconCount;
      tray.WithTrayIcon([](CSystemTray& icon) {
        icon.SetTooltipText("42 % (Pad)");
        icon.ShowBalloon("Pad");
      });
      tray.ShowIconOfIndex();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 300; ++i) {
    tray.minimized = i % 2 == 0 ? 1 : 0;
    tray.UpdateTrayIcon();
    std::this_thread::yield();
  }
  stop = true;
  battery.join();
  // The last pass restored: no icon is left to use.
  EXPECT_FALSE(tray.WithTrayIcon([](CSystemTray&) {}));
}

}  // namespace
