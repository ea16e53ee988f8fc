// The program's windows and icon on test doubles: dialogs, notification
// area, game controllers, message boxes and browser; the settings saved into
// a temporary current folder; framework log lines kept. The application
// object, the tray controller and the main dialog are the program's own,
// put back to a fresh state before each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exec/exec_base.h"
#include "app/application.h"
#include "app/dialogs.h"
#include "app/system_tray.h"
#include "devices/game_devices.h"
#include "platform/message_loop.h"
#include "tests/fakes/fake_dialogs.h"
#include "tests/fakes/fake_game_input.h"
#include "tests/fakes/fake_tray.h"
#include "tests/fakes/message_box_recorder.h"
#include "tests/fakes/url_opener_recorder.h"
#include "tests/unit/exec_scripts/script_fixture.h"

inline std::vector<std::string>& LoggedLines() {
  static std::vector<std::string> lines;
  return lines;
}

inline fakes::FakeGameInput& Pads() {
  static fakes::FakeGameInput pads;
  return pads;
}

// A pad with the named axes (X, Y, Z, RX, RY, RZ in that order of usage).
inline fakes::FakePad PadWithAxes(const std::string& name, uint32_t id, size_t count) {
  static const plat::GameInputAxis kAxes[] = {{0x30, "X"},  {0x31, "Y"},  {0x32, "Z"},
                                              {0x33, "RX"}, {0x34, "RY"}, {0x35, "RZ"}};
  fakes::FakePad pad = fakes::MakePad(name, id);
  pad.axes.assign(kAxes, kAxes + count);
  return pad;
}

class Desktop : public ScriptLayer {
 protected:
  static void SetUpTestSuite() {
    plat::InitMessageLoop();
    Pads();
    ASSERT_TRUE(InitGameDevices(nullptr));
  }

  Desktop() {
    Pads().UnplugAll();
    RefreshGameDevices();
    CApplication& a = app();
    a.flags = 0x11;
    a.battery_check_mode = 0;
    a.SetBatteryCheckDevice("");
    a.battery_check_device_axis = 0;
    a.previous_battery_level = 0;
    a.main_window = nullptr;
    a.settings_window = nullptr;
    ResetTray();
    MainDialog().set_window(nullptr);
    GetExecBase().language.current = 0;
    LoggedLines().clear();
    GetExecBase().logHook = [](const char* text) { LoggedLines().push_back(text); };
  }
  ~Desktop() override {
    GetExecBase().logHook = nullptr;
    app().settings_window = nullptr;
    app().main_window = nullptr;
    ResetTray();
    EXPECT_FALSE(plat::QuitRequested()) << "a quit was left for the next test";
  }

  static void ResetTray() {
    CTrayController& tray = GetTrayController();
    tray.minimized = 0;
    tray.UpdateTrayIcon();
    tray.main_window = nullptr;
    tray.icon_index = 0;
    for (auto& icon : tray.icons) icon = nullptr;
  }

  static CApplication& app() { return GetApplication(); }
  static CTrayController& tray() { return GetTrayController(); }

  // Start-up's window steps: the main dialog, its settings child, and the
  // program hidden into the notification area.
  void OpenWindows() {
    plat::Dialog* main = CreateMainDialog(app());
    ASSERT_NE(main, nullptr);
    CreateSettingsDialog(app(), main);
    tray().main_window = &MainDialog();
    tray().minimized = 1;
    tray().UpdateTrayIcon();
    tray().ShowMainWindow();
  }
  fakes::FakeDialog& main_dialog() { return *dialogs_.Made(kMainDialogTemplate); }
  fakes::FakeDialog& settings() {
    fakes::FakeDialog* d = dialogs_.Made(kSettingsTemplateEnglish);
    return d != nullptr ? *d : *dialogs_.Made(kSettingsTemplateFrench);
  }
  const fakes::FakeDialog::Control& control(uint32_t id) { return settings().control(id); }

  // Carries out what was posted to the GUI thread so far.
  static void RunPosted() {
    plat::PostToMessageLoop([] { plat::QuitMessageLoop(0); });
    EXPECT_EQ(plat::RunMessageLoop(), 0);
  }

  void Plug(const fakes::FakePad& pad) {
    Pads().Plug(pad);
    RefreshGameDevices();
  }

  static std::string StoredDevice() {
    char name[CApplication::kBatteryDeviceField];
    app().GetBatteryCheckDevice(name);
    return name;
  }

  static bool Logged(const std::string& text) {
    for (const std::string& line : LoggedLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  fakes::FakeDialogs dialogs_;
  fakes::FakeTray fake_tray_;
  fakes::RecordingMessageBox boxes_;
  fakes::RecordingUrlOpener browser_;
};
