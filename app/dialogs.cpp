#include "app/dialogs.h"

#include <cstdio>
#include <iterator>

#include "Exec/exec_base.h"
#include "Exec/exec_string.h"
#include "Exec/json_text.h"
#include "Exec/log.h"
#include "Exec/semaphore.h"
#include "app/application.h"
#include "app/startup.h"
#include "app/update_check.h"
#include "devices/game_devices.h"
#include "platform/message_loop.h"
#include "platform/url_opener.h"

// The web addresses behind the icon menu's "Assistance" (a chat invitation)
// and "Ostrel" (the maker's shop) are settings of the build; none by default.
#ifndef QV_ASSISTANCE_URL
#define QV_ASSISTANCE_URL ""
#endif
#ifndef QV_SHOP_URL
#define QV_SHOP_URL ""
#endif

namespace {

using plat::ControlKind;
using plat::ControlTemplate;
using plat::DialogTemplate;

constexpr uint32_t kFrenchLanguage = 1;
constexpr uint32_t kProgramIcon = 3;
constexpr uint32_t kBatteryMethodGameDevice = 1;
constexpr const char* kVersionCaptionFormat = "%s (version %d.%d)";

// Template 166: the product and its maker; the version is added when the
// settings child is made.
const DialogTemplate kMainTemplate = {kMainDialogTemplate, "Quorvane - Pelmora", 226, 56, nullptr, 0};

// Templates 167 and 168, the texts as the program has always spelt them.
constexpr ControlTemplate kSettingsEnglish[] = {
    {0, ControlKind::group_box, "Update", 3, 0, 217, 43},
    {kIdVersionLabel, ControlKind::label, "Current version :", 9, 28, 59, 10},
    {kIdVersion, ControlKind::label, "0.0", 74, 28, 15, 10},
    {kIdCheckNow, ControlKind::push_button, "Check now", 151, 12, 51, 15},
    {kIdAutoCheck, ControlKind::check_box, "Automaticaly check for updates", 8, 14, 120, 10},
    {0, ControlKind::group_box, "Battery Gauge", 3, 44, 217, 70},
    {kIdMethodLabel, ControlKind::label, "Method :", 10, 57, 35, 10},
    {kIdMethod, ControlKind::combo_box, nullptr, 45, 56, 84, 60},
    {kIdDeviceLabel, ControlKind::label, "Device :", 10, 75, 35, 10},
    {kIdDevice, ControlKind::combo_box, nullptr, 45, 74, 146, 56},
    {kIdAxisLabel, ControlKind::label, "Axis :", 10, 93, 35, 10},
    {kIdAxis, ControlKind::combo_box, nullptr, 45, 92, 84, 56},
};
constexpr ControlTemplate kSettingsFrench[] = {
    {0, ControlKind::group_box, "Mises \xC3\xA0 jour", 3, 0, 217, 43},
    {kIdVersionLabel, ControlKind::label, "Version actuelle :", 9, 28, 64, 10},
    {kIdVersion, ControlKind::label, "0.0", 74, 28, 15, 10},
    {kIdCheckNow, ControlKind::push_button, "V\xC3\xA9rifier maintenant", 126, 12, 76, 15},
    {kIdAutoCheck, ControlKind::check_box, "V\xC3\xA9rifier Automatiquement", 8, 14, 100, 10},
    {0, ControlKind::group_box, "Jauge Batterie", 3, 44, 217, 70},
    {kIdMethodLabel, ControlKind::label, "Methode :", 10, 57, 35, 10},
    {kIdMethod, ControlKind::combo_box, nullptr, 45, 56, 84, 60},
    {kIdDeviceLabel, ControlKind::label, "P\xC3\xA9riph :", 10, 75, 35, 10},
    {kIdDevice, ControlKind::combo_box, nullptr, 45, 74, 146, 56},
    {kIdAxisLabel, ControlKind::label, "Axe :", 10, 93, 35, 10},
    {kIdAxis, ControlKind::combo_box, nullptr, 45, 92, 84, 56},
};
const DialogTemplate kSettingsEnglishTemplate = {kSettingsTemplateEnglish, nullptr, 221, 116, kSettingsEnglish,
                                                 std::size(kSettingsEnglish)};
const DialogTemplate kSettingsFrenchTemplate = {kSettingsTemplateFrench, nullptr, 221, 116, kSettingsFrench,
                                                std::size(kSettingsFrench)};

// Template 103: the program icon, the product and three lines of its maker.
constexpr ControlTemplate kAbout[] = {
    {kProgramIcon, ControlKind::icon, nullptr, 10, 10, 21, 20},
    {0, ControlKind::label, "Quorvane", 40, 10, 170, 10},
    {0, ControlKind::label, "Pelmora", 40, 24, 170, 10},
    {0, ControlKind::label, "Boards, serial ports and game controllers", 40, 36, 170, 10},
    {0, ControlKind::label, "made available to a web page", 40, 48, 170, 10},
    {kIdOk, ControlKind::push_button, "OK", 162, 58, 50, 14},
};
const DialogTemplate kAboutTemplate = {kAboutBoxTemplate, "About", 219, 77, kAbout, std::size(kAbout)};

// The method list: its index is BATTERY_CHECK_MODE.
constexpr const char* kBatteryMethods[] = {"None", "Game device"};

// The About box: OK, closing it and Escape end it.
class AboutBox final : public plat::DialogHandler {
 public:
  void OnCommand(plat::Dialog& box, uint32_t id) override {
    if (id == kIdOk) box.EndModal(1);
  }
  bool OnKey(plat::Dialog& box, uint32_t key) override {
    if (key != plat::kKeyEscape) return false;
    box.EndModal(1);
    return true;
  }
  void OnClose(plat::Dialog& box) override { box.EndModal(1); }
  void OnMinimized(plat::Dialog&, bool) override {}
};

// The settings child: its controls' commands; its keys go to the main
// dialog, whose window holds it.
class SettingsDialog final : public plat::DialogHandler {
 public:
  void OnCommand(plat::Dialog& dialog, uint32_t id) override { SettingsDlgCommand(GetApplication(), dialog, id); }
  bool OnKey(plat::Dialog&, uint32_t) override { return false; }
  void OnClose(plat::Dialog&) override {}
  void OnMinimized(plat::Dialog&, bool) override {}
};

SettingsDialog g_settings_dialog;

// The names in the device list as the controllers give them, in the list's
// order: what a choice from the list stores. GUI thread only.
std::vector<std::string> g_listed_devices;

// A name as the lists show it: whole UTF-8 characters, every other byte read
// as Latin-1, as the notification area shows it.
std::string ShownName(const std::string& name) {
  std::string shown(name.size() * 2 + 1, '\0');
  shown.resize(MendUtf8(shown.data(), static_cast<uint32_t>(shown.size()), name.data(),
                        static_cast<uint32_t>(name.size())));
  return shown;
}

// Restores the program from the notification area.
void Restore() {
  CTrayController& tray = GetTrayController();
  tray.minimized = 0;
  tray.UpdateTrayIcon();
  tray.ShowMainWindow();
}

// One of the icon menu's web addresses, when the build gave one.
void OpenConfiguredAddress(const char* entry, const char* address) {
  if (address[0] == '\0') {
    Log(0, "\"%s\": no web address was configured for this entry", entry);
  } else if (!plat::OpenUrl(address)) {
    Log(0, "\"%s\": the browser could not be started for its address", entry);
  }
}

// The device list as the lists show it, read under "GameDevice"; the index
// of the first device named `wanted` goes to `chosen` (-1 for none). Names
// are matched as the battery gauge matches them (ASCII letters without
// regard to case), so that the window shows the device that is gauged.
std::vector<ListedDevice> ListDevices(const char* wanted, int32_t* chosen) {
  std::vector<ListedDevice> devices;
  *chosen = -1;
  ObtainSemaphore(&g_gameDeviceSemaphore);
  if (g_gameDevices.ready.load() != 0) {
    for (Node* n = FirstNode(&g_gameDevices); n->successor != nullptr; n = n->successor) {
      const auto* d = static_cast<const GameDevice*>(n);
      ListedDevice listed;
      listed.name = d->name != nullptr ? d->name : "";
      for (uint32_t a = 0; a < d->axisCount && a < d->capacity; ++a) listed.axes.emplace_back(d->controls[a].name);
      // A name too long for the stored field is matched as the field keeps it.
      if (*chosen < 0 &&
          CompareNoCase(StoredDeviceName(listed.name.c_str(), CApplication::kBatteryDeviceField).c_str(), wanted) == 0) {
        *chosen = static_cast<int32_t>(devices.size());
      }
      devices.push_back(std::move(listed));
    }
  }
  ReleaseSemaphore(&g_gameDeviceSemaphore);
  return devices;
}

void EnableItem(plat::Dialog& settings, uint32_t id, bool enabled) {
  if (settings.IsItemEnabled(id) != enabled) settings.EnableItem(id, enabled);
}

void EnableDeviceLists(plat::Dialog& settings, bool enabled) {
  for (uint32_t id : {kIdDevice, kIdAxis}) EnableItem(settings, id, enabled);
}

// The user picked "Game device": when the stored device is none of those
// attached, the last one listed (the one whose axes the window would show)
// becomes the chosen one, so that the gauge runs on what the window shows.
void ChooseAListedDeviceUnlessOneIs(CApplication& app) {
  char wanted[CApplication::kBatteryDeviceField];
  app.GetBatteryCheckDevice(wanted);
  int32_t chosen = -1;
  const std::vector<ListedDevice> devices = ListDevices(wanted, &chosen);
  if (chosen < 0 && !devices.empty()) app.SetBatteryCheckDevice(devices.back().name.c_str());
}

}  // namespace

const plat::DialogTemplate& MainDialogTemplate() { return kMainTemplate; }

const plat::DialogTemplate& SettingsTemplate(uint32_t language) {
  return language == kFrenchLanguage ? kSettingsFrenchTemplate : kSettingsEnglishTemplate;
}

const plat::DialogTemplate& AboutBoxTemplate() { return kAboutTemplate; }

void CMainDialog::OnCommand(plat::Dialog&, uint32_t id) { Command(id); }

void CMainDialog::Command(uint32_t command) {
  switch (command) {
    case kCommandRestore:
      Restore();
      break;
    case kCommandExit:
      // The icon goes before the program ends.
      Restore();
      if (window_ != nullptr) window_->Show(false);
      plat::QuitMessageLoop(0);
      break;
    case kCommandEnd:
      if (window_ != nullptr) window_->Show(false);
      plat::QuitMessageLoop(0);
      break;
    case kCommandAbout: {
      AboutBox about;
      plat::GetDialogService().RunModal(kAboutTemplate, window_, &about);
      break;
    }
    case kCommandAssistance:
      OpenConfiguredAddress("Assistance", QV_ASSISTANCE_URL);
      break;
    case kCommandOstrel:
      OpenConfiguredAddress("Ostrel", QV_SHOP_URL);
      break;
    default:
      break;
  }
}

bool CMainDialog::OnKey(plat::Dialog&, uint32_t key) {
  if (key != plat::kKeyEscape) return false;
  plat::QuitMessageLoop(1);
  return true;
}

void CMainDialog::OnClose(plat::Dialog&) {
  Log(0, "received WM_CLOSE, closing");
  plat::QuitMessageLoop(1);
}

void CMainDialog::OnMinimized(plat::Dialog&, bool minimized) {
  CTrayController& tray = GetTrayController();
  tray.minimized = minimized ? 1 : 0;
  tray.UpdateTrayIcon();
  tray.ShowMainWindow();
}

void CMainDialog::SetForeground() {
  if (window_ != nullptr) window_->Present();
}

void CMainDialog::Show(bool visible) {
  if (window_ != nullptr) window_->Show(visible);
}

CMainDialog& MainDialog() {
  static CMainDialog dialog;
  return dialog;
}

int OnMainDialogInit(CApplication& app) {
  DeleteMotionLogWhenAsked(app);
  return 1;
}

plat::Dialog* CreateMainDialog(CApplication& app) {
  plat::Dialog* main = plat::GetDialogService().MakeDialog(kMainTemplate, nullptr, &MainDialog());
  if (main == nullptr) return nullptr;
  MainDialog().set_window(main);
  OnMainDialogInit(app);
  return main;
}

void CreateSettingsDialog(CApplication& app, plat::Dialog* main) {
  app.main_window = main;
  plat::Dialog* settings =
      plat::GetDialogService().MakeDialog(SettingsTemplate(GetExecBase().language.current), main, &g_settings_dialog);
  if (settings != nullptr) {
    InitSettingsDialog(app, settings);
  } else {
    app.SaveConfig();  // the settings are written at every start all the same
  }
  // The template caption is ours and leaves room for the version.
  char caption[128];
  std::snprintf(caption, sizeof caption, kVersionCaptionFormat, main->Caption().substr(0, 127).c_str(), kVersionMajor,
                kVersionMinor);
  main->SetCaption(caption);
  // A box of the filling answered by a quit (a signal) ends start-up: the
  // window is not shown then.
  if (!plat::QuitRequested()) main->Show(true);
}

void InitSettingsDialog(CApplication& app, plat::Dialog* settings) {
  app.settings_window = settings;
  char version[16];
  std::snprintf(version, sizeof version, "%d.%d", kVersionMajor, kVersionMinor);
  settings->SetItemText(kIdVersion, version);
  settings->SetChecked(kIdAutoCheck, (app.flags.load() & kFlagCheckUpdates) != 0);
  settings->ResetCombo(kIdMethod);
  for (const char* method : kBatteryMethods) settings->AddComboItem(kIdMethod, method);
  settings->SelectComboItem(kIdMethod, app.battery_check_mode.load());
  RefreshDeviceCombos(app);
  app.SaveConfig();
}

bool SettingsDlgCommand(CApplication& app, plat::Dialog& settings, uint32_t id) {
  switch (id) {
    case kIdOk:
    case kIdCancel:
      settings.Show(false);
      return true;
    case kIdMethod: {
      // Typing into the list selects nothing; that is no choice of a method.
      const int selected = settings.ComboSelection(kIdMethod);
      if (selected < 0) return true;
      app.battery_check_mode.store(selected);
      if (selected == static_cast<int>(kBatteryMethodGameDevice)) ChooseAListedDeviceUnlessOneIs(app);
      RefreshDeviceCombos(app);
      return true;
    }
    case kIdCheckNow:
      CheckForUpdate(app, &settings, 0);
      return true;
    case kIdAutoCheck:
      if (settings.IsChecked(kIdAutoCheck)) {
        app.flags.fetch_or(kFlagCheckUpdates);
      } else {
        app.flags.fetch_and(~kFlagCheckUpdates);
      }
      return true;
    case kIdDevice: {
      // The name stored is the controller's own, not the one shown; typed
      // text chooses no device.
      const int selected = settings.ComboSelection(kIdDevice);
      if (selected < 0 || static_cast<size_t>(selected) >= g_listed_devices.size()) return true;
      app.SetBatteryCheckDevice(g_listed_devices[static_cast<size_t>(selected)].c_str());
      RefreshDeviceCombos(app);
      return true;
    }
    case kIdAxis: {
      // Typing into the list selects nothing; that is no choice of an axis.
      const int selected = settings.ComboSelection(kIdAxis);
      if (selected >= 0) app.battery_check_device_axis.store(static_cast<uint32_t>(selected));
      return true;
    }
    default:
      return false;
  }
}

void RefreshDeviceCombos(CApplication& app) {
  plat::Dialog* settings = app.settings_window;
  if (settings == nullptr) return;
  settings->ResetCombo(kIdDevice);
  settings->ResetCombo(kIdAxis);
  g_listed_devices.clear();
  const int32_t method = app.battery_check_mode.load();
  if (method == 0) {
    EnableDeviceLists(*settings, false);
    return;
  }
  if (method != static_cast<int32_t>(kBatteryMethodGameDevice)) return;  // both lists stay empty

  char wanted[CApplication::kBatteryDeviceField];
  app.GetBatteryCheckDevice(wanted);
  int32_t chosen = -1;
  const std::vector<ListedDevice> devices = ListDevices(wanted, &chosen);
  // The method shown is the stored one, also while no controller is
  // attached: the lists then stay empty and disabled, and the gauge comes
  // back by itself when one is plugged in. Choosing "None" turns it off.
  settings->SelectComboItem(kIdMethod, static_cast<int>(kBatteryMethodGameDevice));
  if (devices.empty()) {
    EnableDeviceLists(*settings, false);
    return;
  }
  EnableItem(*settings, kIdDevice, true);
  for (const ListedDevice& d : devices) {
    settings->AddComboItem(kIdDevice, ShownName(d.name).c_str());
    g_listed_devices.push_back(d.name);
  }
  settings->SelectComboItem(kIdDevice, chosen);
  // No axis is shown for a device that is not chosen: with the stored one
  // not attached, the axis list stays empty and disabled until a device is
  // picked (filling never chooses one).
  EnableItem(*settings, kIdAxis, chosen >= 0);
  if (chosen < 0) return;
  FillAxisCombo(app, devices, chosen);
}

void FillAxisCombo(CApplication& app, const std::vector<ListedDevice>& devices, int32_t index) {
  plat::Dialog* settings = app.settings_window;
  if (settings == nullptr) return;
  settings->ResetCombo(kIdAxis);
  if (devices.empty()) return;
  const uint32_t at = static_cast<uint32_t>(index);
  const ListedDevice& device = at < devices.size() ? devices[at] : devices.back();
  for (const std::string& axis : device.axes) settings->AddComboItem(kIdAxis, ShownName(axis).c_str());
  if (device.axes.empty()) return;
  // The stored axis is shown, or the last one when the device has fewer.
  const uint32_t last = static_cast<uint32_t>(device.axes.size() - 1);
  const uint32_t axis = app.battery_check_device_axis.load();
  settings->SelectComboItem(kIdAxis, static_cast<int>(axis > last ? last : axis));
}
