#include "app/pending_steps.h"

#include "app/app_log.h"
#include "app/application.h"
#include "app/startup.h"
#include "app/system_tray.h"
#include "app/update_check.h"
#include "devices/game_devices.h"

// The game controllers, given no window; a system without a game-input
// service leaves the list empty and start-up goes on.
void StartGameControllers() { InitGameDevices(nullptr); }

void LoadSettings(CApplication& app) { app.LoadConfig(); }

void SaveSettings(CApplication& app) { app.SaveConfig(); }

// The main dialog and CreateSettingsDialog (its first SaveConfig) come with
// the dialogs; until then a desktop start shows no window, and what opening
// them does to files happens here. Then the program hides into the
// notification area: the controller takes the main dialog (none yet), is
// minimized and adds its icon.
bool CreateWindows(CApplication& app) {
  CTrayController& tray = GetTrayController();
  tray.instance = app.instance;
  DeleteMotionLogWhenAsked(app);
  SaveSettings(app);
  tray.main_window = nullptr;
  tray.minimized = 1;
  tray.UpdateTrayIcon();
  tray.ShowMainWindow();
  return true;
}

void RunUpdateCheck(CApplication& app) { CheckForUpdate(app, app.settings_window, 1); }

// The text goes in as text, never as a format.
void AppLogLine(const char* text) { LogPrintf("%s", text); }
