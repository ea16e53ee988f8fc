#include "app/pending_steps.h"

#include "app/app_log.h"
#include "app/application.h"
#include "app/startup.h"
#include "app/update_check.h"
#include "devices/game_devices.h"

// The game controllers, given no window; a system without a game-input
// service leaves the list empty and start-up goes on.
void StartGameControllers() { InitGameDevices(nullptr); }

void LoadSettings(CApplication& app) { app.LoadConfig(); }

void SaveSettings(CApplication& app) { app.SaveConfig(); }

// Comes with the dialogs and the notification-area icon: the main dialog,
// CreateSettingsDialog (its first SaveConfig), the tray icon and hiding the
// main dialog. Until then a desktop start shows no window.
bool CreateWindows(CApplication& app) {
  DeleteMotionLogWhenAsked(app);
  SaveSettings(app);
  return true;
}

void RunUpdateCheck(CApplication& app) { CheckForUpdate(app, app.settings_window, 1); }

// The text goes in as text, never as a format.
void AppLogLine(const char* text) { LogPrintf("%s", text); }
