#include "app/battery_gauge.h"

#include <cmath>
#include <cstdio>

#include "Exec/semaphore.h"
#include "Exec/time_base.h"
#include "app/application.h"
#include "app/dialogs.h"
#include "app/system_tray.h"
#include "devices/game_devices.h"
#include "platform/message_loop.h"

namespace {

constexpr uint64_t kBatteryPeriodMicros = 1000000;
constexpr int32_t kMethodGameDevice = 1;
constexpr const char* kProductTooltip = "Tovrinax Quorvane";
// Room for "%d %c (%s)" with the longest device name; the icon cuts the
// text to its tooltip at a character boundary.
constexpr size_t kTooltipRoom = 3 + 3 + 2 + CApplication::kBatteryDeviceField + 1;

// What the gauge has seen of the controllers coming and going.
GameDeviceChanges g_seen_changes;

// The value of the chosen axis of the device named `name`, read under
// "GameDevice". An axis index past the device's axes reads its last axis,
// as the settings dialog shows it. False when the device is not attached
// (also while it is listed but its input is lost) or has no axes.
bool ReadBatteryAxis(const char* name, uint32_t axis, int32_t* value) {
  bool found = false;
  ObtainSemaphore(&g_gameDeviceSemaphore);
  const GameDevice* d = FindGameDeviceByStoredName(name, CApplication::kBatteryDeviceField);
  if (d != nullptr && (d->flags & kGameDeviceInputLost) == 0) {
    const uint32_t count = d->axisCount < d->capacity ? d->axisCount : d->capacity;
    if (count > 0) {
      *value = d->controls[axis < count ? axis : count - 1].value;
      found = true;
    }
  }
  ReleaseSemaphore(&g_gameDeviceSemaphore);
  return found;
}

}  // namespace

void BatteryStep() {
  CApplication& app = GetApplication();
  Stopwatch& timer = app.battery_timer;
  if (StopwatchElapsed(&timer) <= kBatteryPeriodMicros) return;
  StopwatchStart(&timer);

  CTrayController& tray = GetTrayController();
  tray.icon_index = 0;
  if (app.battery_check_mode.load() == kMethodGameDevice) {
    char name[CApplication::kBatteryDeviceField];
    app.GetBatteryCheckDevice(name);
    int32_t value = 0;
    if (ReadBatteryAxis(name, app.battery_check_device_axis.load(), &value)) {
      const float level = static_cast<float>(value) / 65535.0f;
      const int32_t old_index = app.previous_battery_level.load();
      const int32_t new_index = static_cast<int32_t>(std::roundf(level * 4.0f));
      app.previous_battery_level.store(new_index);
      // Icons 1 to 5 are the five battery levels.
      const int32_t icon = new_index + 1;
      tray.icon_index = static_cast<uint32_t>(icon < 1 ? 1 : (icon > 5 ? 5 : icon));
      // Without the icon there is nothing to show; the level is still
      // followed, so that a fall seen meanwhile raises no balloon later.
      tray.WithTrayIcon([&](CSystemTray& icon_now) {
        char tooltip[kTooltipRoom];
        std::snprintf(tooltip, sizeof tooltip, "%d %c (%s)", static_cast<int>(std::roundf(level * 100.0f)), '%',
                      name);
        icon_now.SetTooltipText(tooltip);
        // One warning for each fall to the lowest level.
        if (new_index != old_index && new_index == 0) icon_now.ShowBalloon(name);
      });
    } else {
      tray.WithTrayIcon([](CSystemTray& icon_now) { icon_now.SetTooltipText(kProductTooltip); });
      RefreshGameDevices();
    }
    // The lists of the settings dialog follow controllers plugged in or out,
    // whoever refreshed the list; the GUI thread refills them.
    if (TakeGameDeviceChanges(&g_seen_changes)) {
      plat::PostToMessageLoop([] { RefreshDeviceCombos(GetApplication()); });
    }
  }
  tray.ShowIconOfIndex();
}
