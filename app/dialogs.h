// The program's windows: the main dialog, which takes the commands of the
// notification-area icon and hides into it when minimized; its settings child
// in English or French (version, update check, battery gauge source); and
// the About box.
//
// Everything here runs on the GUI thread. Filling the lists shows the
// settings and never changes them: only a user's choice stores one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/system_tray.h"
#include "platform/dialog.h"

class CApplication;

// Template numbers.
constexpr uint32_t kMainDialogTemplate = 166;
constexpr uint32_t kSettingsTemplateEnglish = 167;
constexpr uint32_t kSettingsTemplateFrench = 168;
constexpr uint32_t kAboutBoxTemplate = 103;

// Control and command numbers.
constexpr uint32_t kIdOk = 1;
constexpr uint32_t kIdCancel = 2;
constexpr uint32_t kCommandEnd = 1006;  // ends the program like "Exit"; no control sends it
constexpr uint32_t kIdVersionLabel = 1031;
constexpr uint32_t kIdMethodLabel = 1032;
constexpr uint32_t kIdDeviceLabel = 1033;
constexpr uint32_t kIdAxisLabel = 1034;
constexpr uint32_t kIdMethod = 1212;
constexpr uint32_t kIdCheckNow = 2039;
constexpr uint32_t kIdAutoCheck = 2041;
constexpr uint32_t kIdDevice = 2055;
constexpr uint32_t kIdAxis = 2056;
constexpr uint32_t kIdVersion = 2095;

// The program's version as the windows show it ("%d.%d").
constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 35;

// The settings template of a framework language: French (1) gets 168, any
// other 167.
const plat::DialogTemplate& SettingsTemplate(uint32_t language);
const plat::DialogTemplate& MainDialogTemplate();
const plat::DialogTemplate& AboutBoxTemplate();

// The main dialog's events and the icon's commands.
class CMainDialog final : public plat::DialogHandler, public TrayTargetWindow {
 public:
  // The main dialog's window, once made.
  plat::Dialog* window() const { return window_; }
  void set_window(plat::Dialog* window) { window_ = window; }

  void OnCommand(plat::Dialog& dialog, uint32_t id) override;
  bool OnKey(plat::Dialog& dialog, uint32_t key) override;
  void OnClose(plat::Dialog& dialog) override;
  void OnMinimized(plat::Dialog& dialog, bool minimized) override;

  void SetForeground() override;
  void Command(uint32_t command) override;
  void Show(bool visible) override;

 private:
  plat::Dialog* window_ = nullptr;
};

// The one main dialog.
CMainDialog& MainDialog();

// Makes the main dialog (hidden) and does its opening work; null when no
// window can be made.
plat::Dialog* CreateMainDialog(CApplication& app);
// Its opening work: with FLAGS 0x20 the file "Logs\\Motion_Log.txt" goes.
int OnMainDialogInit(CApplication& app);

// Makes the settings child of the main dialog in the framework's language,
// fills it (saving "config.ini" once), puts the version into the main
// dialog's title and shows the main dialog.
void CreateSettingsDialog(CApplication& app, plat::Dialog* main);
// Fills the settings dialog from the settings and saves "config.ini".
void InitSettingsDialog(CApplication& app, plat::Dialog* settings);
// A user's action on a control of the settings dialog; false for a control
// it does not know.
bool SettingsDlgCommand(CApplication& app, plat::Dialog& settings, uint32_t id);

// One game controller as the lists show it.
struct ListedDevice {
  std::string name;
  std::vector<std::string> axes;
};

// Refills the device and axis lists for the battery method. Does nothing
// before the settings dialog exists.
void RefreshDeviceCombos(CApplication& app);
// Refills the axis list with the axes of device `index` of `devices` (an
// index past the end, -1 included, means the last one) and shows the stored
// axis, or the device's last axis when it has fewer.
void FillAxisCombo(CApplication& app, const std::vector<ListedDevice>& devices, int32_t index);
