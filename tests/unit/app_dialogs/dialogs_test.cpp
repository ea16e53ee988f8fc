// The main and settings dialogs on test doubles: templates by language, the
// title and version, the update controls, the battery lists as they are
// filled and as the user chooses, and the main dialog's events and commands.
#include "app/dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/update_check.h"
#include "tests/unit/app_dialogs/desktop_fixture.h"
#include "tests/unit/app_update/loopback_server.h"

namespace {

using Items = std::vector<std::string>;

TEST_F(Desktop, TheSettingsTemplateFollowsTheLanguage) {
  const struct {
    uint8_t language;
    uint32_t template_id;
    std::vector<std::string> texts;
  } cases[] = {
      {0, kSettingsTemplateEnglish,
       {"Update", "Current version :", "0.0", "Check now", "Automaticaly check for updates", "Battery Gauge",
        "Method :", "", "Device :", "", "Axis :", ""}},
      {1, kSettingsTemplateFrench,
       {"Mises \xC3\xA0 jour", "Version actuelle :", "0.0", "V\xC3\xA9rifier maintenant",
        "V\xC3\xA9rifier Automatiquement", "Jauge Batterie", "Methode :", "", "P\xC3\xA9riph :", "", "Axe :", ""}},
      {2, kSettingsTemplateEnglish, {}},
      {4, kSettingsTemplateEnglish, {}},
  };
  for (const auto& c : cases) {
    GetExecBase().language.current = c.language;
    plat::Dialog* main = CreateMainDialog(app());
    CreateSettingsDialog(app(), main);
    fakes::FakeDialog* made = dialogs_.Made(c.template_id);
    ASSERT_NE(made, nullptr) << int(c.language);
    EXPECT_EQ(made->parent(), main);
    EXPECT_EQ(app().settings_window, made);
    if (!c.texts.empty()) {
      EXPECT_EQ(made->texts(), c.texts);
    }
  }
  EXPECT_EQ(LanguageIndexOfLcid(1036), 1u);
}

TEST_F(Desktop, OpeningShowsTheVersionSavesOnceAndHidesIntoTheIcon) {
  OpenWindows();
  EXPECT_EQ(main_dialog().Caption(), "Quorvane - Pelmora (version 0.35)");
  EXPECT_EQ(control(kIdVersion).text, "0.35");
  EXPECT_TRUE(dir_.Exists("config.ini"));
  EXPECT_NE(dir_.Read("config.ini").find("FLAGS=17"), std::string::npos);
  // Shown by the settings child, then hidden: the icon stands for it.
  EXPECT_FALSE(main_dialog().visible());
  ASSERT_NE(fake_tray_.OnlyIcon(), nullptr);
  EXPECT_EQ(fake_tray_.OnlyIcon()->tip, "Quorvane");
}

TEST_F(Desktop, WithoutANotificationAreaTheWindowStaysShown) {
  fake_tray_.SetHostPresent(false);
  OpenWindows();
  EXPECT_TRUE(main_dialog().visible());
  // Minimizing then leaves it minimized rather than hiding it for good.
  main_dialog().Minimize(true);
  EXPECT_TRUE(main_dialog().visible());
}

TEST_F(Desktop, TheMotionLogGoesWhenTheMainDialogOpensUnderItsFlag) {
  for (uint32_t flags : {0x11u, 0x31u}) {
    dir_.MakeDir("logs");
    dir_.Write("logs/Motion_Log.txt", "old");
    app().flags = flags;
    CreateMainDialog(app());
    EXPECT_EQ(dir_.Exists("logs/Motion_Log.txt"), flags == 0x11u) << flags;
  }
}

TEST_F(Desktop, TheAutomaticCheckBoxShowsAndSetsOnlyItsBit) {
  const struct {
    uint32_t flags;
    bool ticked;
    uint32_t after_toggle;
  } cases[] = {{0x11, true, 0x10}, {0x10, false, 0x11}, {0xFFFFFFFF, true, 0xFFFFFFFE}, {0, false, 1}};
  for (const auto& c : cases) {
    app().flags = c.flags;
    OpenWindows();
    EXPECT_EQ(control(kIdAutoCheck).checked, c.ticked) << c.flags;
    settings().Toggle(kIdAutoCheck);
    EXPECT_EQ(app().flags.load(), c.after_toggle) << c.flags;
    settings().Toggle(kIdAutoCheck);
    EXPECT_EQ(app().flags.load(), c.flags);
  }
}

TEST_F(Desktop, TheMethodListShowsTheStoredMethod) {
  for (int32_t method : {0, 1}) {
    Plug(PadWithAxes("Pad", 1, 2));
    app().battery_check_mode = method;
    app().SetBatteryCheckDevice("Pad");
    OpenWindows();
    EXPECT_EQ(control(kIdMethod).items, (Items{"None", "Game device"}));
    EXPECT_EQ(control(kIdMethod).selection, method);
    EXPECT_EQ(control(kIdDevice).enabled, method == 1);
    EXPECT_EQ(control(kIdAxis).enabled, method == 1);
  }
}

// Two pads: both listed; the axes are the configured pad's (found as the
// gauge finds it). When the configured one is not attached no axis is shown
// (the axis list is empty and disabled) until a pad is chosen. Filling
// stores nothing.
TEST_F(Desktop, TwoPadsListBothAndTheAxesOfTheConfiguredPadOnly) {
  Plug(PadWithAxes("Pad A", 1, 6));
  Plug(PadWithAxes("Pad B", 2, 2));
  const struct {
    std::string configured;
    uint32_t axis;
    int device_shown;
    Items axes;
    int axis_shown;
  } cases[] = {
      {"Pad A", 5, 0, {"X", "Y", "Z", "RX", "RY", "RZ"}, 5},
      {"Pad B", 1, 1, {"X", "Y"}, 1},
      {"Pad B", 5, 1, {"X", "Y"}, 1},       // more than the pad has: its last axis
      {"pad a", 0, 0, {"X", "Y", "Z", "RX", "RY", "RZ"}, 0},  // as the gauge matches: ASCII case aside
      {"Pad  A", 0, -1, {}, -1},
      {"Missing", 4, -1, {}, -1},
  };
  for (const auto& c : cases) {
    app().battery_check_mode = 1;
    app().SetBatteryCheckDevice(c.configured.c_str());
    app().battery_check_device_axis = c.axis;
    OpenWindows();
    EXPECT_EQ(control(kIdDevice).items, (Items{"Pad A", "Pad B"})) << c.configured;
    EXPECT_EQ(control(kIdDevice).selection, c.device_shown) << c.configured;
    EXPECT_EQ(control(kIdAxis).items, c.axes) << c.configured;
    EXPECT_EQ(control(kIdAxis).selection, c.axis_shown) << c.configured;
    EXPECT_TRUE(control(kIdDevice).enabled) << c.configured;
    EXPECT_EQ(control(kIdAxis).enabled, c.device_shown >= 0) << c.configured;
    EXPECT_EQ(StoredDevice(), c.configured);
    EXPECT_EQ(app().battery_check_device_axis.load(), c.axis);
  }
}

// No pad attached: the stored method is what the list shows, so that
// choosing "None" (also right after "Game device") turns the gauge off.
TEST_F(Desktop, WithNoPadTheStoredMethodShowsAndNoneTurnsTheGaugeOff) {
  app().battery_check_mode = 1;
  app().SetBatteryCheckDevice("Pad");
  OpenWindows();
  EXPECT_EQ(control(kIdMethod).selection, 1);
  EXPECT_FALSE(control(kIdDevice).enabled);
  EXPECT_FALSE(control(kIdAxis).enabled);
  EXPECT_TRUE(control(kIdDevice).items.empty());
  EXPECT_NE(dir_.Read("config.ini").find("BATTERY_CHECK_MODE=1"), std::string::npos);
  settings().Choose(kIdMethod, 0);
  EXPECT_EQ(app().battery_check_mode.load(), 0);

  settings().Choose(kIdMethod, 1);
  EXPECT_EQ(app().battery_check_mode.load(), 1);
  EXPECT_EQ(control(kIdMethod).selection, 1);
  settings().Choose(kIdMethod, 0);
  EXPECT_EQ(app().battery_check_mode.load(), 0);

  // With the gauge on, the pad comes back: the lists show it again.
  settings().Choose(kIdMethod, 1);
  Plug(PadWithAxes("Pad", 1, 3));
  RefreshDeviceCombos(app());
  EXPECT_EQ(control(kIdMethod).selection, 1);
  EXPECT_TRUE(control(kIdDevice).enabled);
  EXPECT_EQ(control(kIdDevice).selection, 0);
  EXPECT_EQ(control(kIdAxis).items, (Items{"X", "Y", "Z"}));
}

// Names that are not UTF-8 are read as Latin-1, as the notification area
// shows them, and listed, matched and stored in that one form: a name stored
// in its Latin-1 bytes (by an older version) still selects its pad.
TEST_F(Desktop, DeviceNamesAreListedMatchedAndStoredAsUtf8) {
  Plug(PadWithAxes("Manette \xE9lite", 1, 2));
  Plug(PadWithAxes("Pad \xC3\xA9", 2, 2));
  app().battery_check_mode = 1;
  app().SetBatteryCheckDevice("Pad \xC3\xA9");
  OpenWindows();
  EXPECT_EQ(control(kIdDevice).items, (Items{"Manette \xC3\xA9lite", "Pad \xC3\xA9"}));
  EXPECT_EQ(control(kIdDevice).selection, 1);
  settings().Choose(kIdDevice, 0);
  EXPECT_EQ(StoredDevice(), "Manette \xC3\xA9lite");
  EXPECT_EQ(control(kIdDevice).selection, 0);

  app().SetBatteryCheckDevice("Manette \xE9lite");
  EXPECT_EQ(StoredDevice(), "Manette \xC3\xA9lite");
  RefreshDeviceCombos(app());
  EXPECT_EQ(control(kIdDevice).selection, 0);
  EXPECT_EQ(control(kIdAxis).items.size(), 2u);
}

TEST_F(Desktop, APadWithoutAxesShowsNoAxisAndKeepsTheIndex) {
  Plug(PadWithAxes("Wheel", 1, 0));
  app().battery_check_mode = 1;
  app().SetBatteryCheckDevice("Wheel");
  app().battery_check_device_axis = 3;
  OpenWindows();
  EXPECT_EQ(control(kIdDevice).selection, 0);
  EXPECT_TRUE(control(kIdAxis).items.empty());
  EXPECT_EQ(control(kIdAxis).selection, -1);
  EXPECT_EQ(app().battery_check_device_axis.load(), 3u);
}

TEST_F(Desktop, OnlyTheUsersChoicesStore) {
  Plug(PadWithAxes("Pad A", 1, 6));
  Plug(PadWithAxes("Pad B", 2, 3));
  app().battery_check_device_axis = 4;
  OpenWindows();

  // Picking "Game device" chooses the pad whose axes are shown, the last.
  settings().Choose(kIdMethod, 1);
  EXPECT_EQ(app().battery_check_mode.load(), 1);
  EXPECT_TRUE(control(kIdDevice).enabled);
  EXPECT_EQ(control(kIdDevice).items, (Items{"Pad A", "Pad B"}));
  EXPECT_EQ(StoredDevice(), "Pad B");
  EXPECT_EQ(control(kIdDevice).selection, 1);
  EXPECT_TRUE(control(kIdAxis).enabled);

  settings().Choose(kIdDevice, 0);
  EXPECT_EQ(StoredDevice(), "Pad A");
  EXPECT_EQ(control(kIdAxis).items.size(), 6u);
  settings().Choose(kIdDevice, 1);
  EXPECT_EQ(StoredDevice(), "Pad B");
  EXPECT_EQ(control(kIdDevice).selection, 1);
  EXPECT_EQ(control(kIdAxis).items, (Items{"X", "Y", "Z"}));
  EXPECT_EQ(control(kIdAxis).selection, 2);
  EXPECT_EQ(app().battery_check_device_axis.load(), 4u);

  settings().Choose(kIdAxis, 1);
  EXPECT_EQ(app().battery_check_device_axis.load(), 1u);
  // Typing a text of one's own chooses no method, device or axis, and
  // leaves the lists and the typed text as they are.
  settings().Type(kIdAxis, "7");
  EXPECT_EQ(app().battery_check_device_axis.load(), 1u);
  settings().Type(kIdDevice, "Pad");
  EXPECT_EQ(StoredDevice(), "Pad B");
  EXPECT_EQ(control(kIdDevice).text, "Pad");
  settings().Type(kIdMethod, "Game devicex");
  EXPECT_EQ(app().battery_check_mode.load(), 1);
  EXPECT_EQ(control(kIdDevice).items, (Items{"Pad A", "Pad B"}));
  EXPECT_EQ(control(kIdAxis).items, (Items{"X", "Y", "Z"}));

  settings().Choose(kIdMethod, 0);
  EXPECT_EQ(app().battery_check_mode.load(), 0);
  EXPECT_FALSE(control(kIdDevice).enabled);
  EXPECT_TRUE(control(kIdDevice).items.empty());
  EXPECT_TRUE(control(kIdAxis).items.empty());
  // Nothing here saves: the choices are written at the end.
  EXPECT_NE(dir_.Read("config.ini").find("BATTERY_CHECK_DEVICE=\"\""), std::string::npos);
}

TEST_F(Desktop, CheckNowAsksTheUpdateServer) {
  testsupport::LoopbackHttpServer server;
  server.Reply({"HTTP/1.0 404 Not Found\r\nConnection: close\r\n\r\n"});
  setenv("QUORVANE_UPDATE_HOST", server.Host().c_str(), 1);
  OpenWindows();
  settings().Click(kIdCheckNow);
  unsetenv("QUORVANE_UPDATE_HOST");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].rfind("GET http://" + server.Host() + "/qv_servers.ini HTTP/1.0\r\n", 0), 0u);
}

TEST_F(Desktop, EscapeAndClosingEndWithOneExitWithZeroAfterTheIcon) {
  OpenWindows();
  // Escape, also from a control of the settings child.
  EXPECT_FALSE(settings().Key('a'));
  EXPECT_TRUE(settings().Key(plat::kKeyEscape));
  EXPECT_EQ(plat::RunMessageLoop(), 1);

  main_dialog().Close();
  EXPECT_TRUE(Logged("received WM_CLOSE, closing"));
  EXPECT_EQ(plat::RunMessageLoop(), 1);

  ASSERT_NE(fake_tray_.OnlyIcon(), nullptr);
  fake_tray_.Click(plat::kTrayRightButtonUp);
  fake_tray_.Pick(kCommandExit);
  EXPECT_TRUE(fake_tray_.icons().empty());
  EXPECT_EQ(fake_tray_.removes(), 1);
  EXPECT_FALSE(main_dialog().visible());
  EXPECT_EQ(plat::RunMessageLoop(), 0);

  MainDialog().Command(kCommandEnd);
  EXPECT_EQ(plat::RunMessageLoop(), 0);
}

// The notification area goes away while the program is hidden in it: the
// window comes back; with a notification area again, minimizing hides the
// program into it again.
TEST_F(Desktop, WhenTheNotificationAreaGoesTheHiddenWindowShows) {
  OpenWindows();
  ASSERT_FALSE(main_dialog().visible());
  fake_tray_.HostGoes();
  EXPECT_TRUE(main_dialog().visible());
  EXPECT_TRUE(fake_tray_.icons().empty());
  EXPECT_EQ(tray().minimized, 0);
  main_dialog().Minimize(true);
  EXPECT_TRUE(main_dialog().visible());  // minimized to the task bar only

  fake_tray_.SetHostPresent(true);
  main_dialog().Minimize(false);
  main_dialog().Minimize(true);
  EXPECT_FALSE(main_dialog().visible());
  EXPECT_NE(fake_tray_.OnlyIcon(), nullptr);
}

TEST_F(Desktop, MinimizingHidesIntoTheIconAndAClickOnItRestores) {
  OpenWindows();
  fake_tray_.Click(plat::kTrayLeftButtonUp);
  EXPECT_TRUE(main_dialog().visible());
  EXPECT_GE(main_dialog().presented(), 1);
  EXPECT_TRUE(fake_tray_.icons().empty());
  EXPECT_EQ(tray().minimized, 0);

  main_dialog().Minimize(true);
  EXPECT_FALSE(main_dialog().visible());
  EXPECT_NE(fake_tray_.OnlyIcon(), nullptr);
  EXPECT_EQ(tray().minimized, 1);

  // "Restore" from the menu does the same as the click.
  fake_tray_.Click(plat::kTrayRightButtonUp);
  fake_tray_.Pick(kCommandRestore);
  EXPECT_TRUE(main_dialog().visible());
  EXPECT_TRUE(fake_tray_.icons().empty());

  // Restored by the window manager (from the task bar).
  main_dialog().Minimize(true);
  main_dialog().Minimize(false);
  EXPECT_TRUE(main_dialog().visible());
  EXPECT_TRUE(fake_tray_.icons().empty());
}

TEST_F(Desktop, AboutIsAModalBoxEndedByOkEscapeOrClosing) {
  OpenWindows();
  const std::vector<std::function<void(fakes::FakeDialog&)>> ways = {
      [](fakes::FakeDialog& box) { box.Click(kIdOk); },
      [](fakes::FakeDialog& box) { EXPECT_TRUE(box.Key(plat::kKeyEscape)); },
      [](fakes::FakeDialog& box) { box.Close(); },
  };
  for (const auto& way : ways) {
    dialogs_.in_modal = way;
    MainDialog().Command(kCommandAbout);
  }
  ASSERT_EQ(dialogs_.modal_runs().size(), 3u);
  for (const auto& run : dialogs_.modal_runs()) {
    EXPECT_EQ(run.template_id, kAboutBoxTemplate);
    EXPECT_EQ(run.owner, &main_dialog());
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.texts[1], "Quorvane");
  }
}

TEST_F(Desktop, MenuAddressesThatTheBuildLeftEmptyOpenNothingAndSayWhy) {
  OpenWindows();
  MainDialog().Command(kCommandAssistance);
  MainDialog().Command(kCommandOstrel);
  EXPECT_TRUE(browser_.opened.empty());
  EXPECT_TRUE(Logged("\"Assistance\": no web address was configured"));
  EXPECT_TRUE(Logged("\"Ostrel\": no web address was configured"));
}

TEST_F(Desktop, WithoutWindowsNothingIsMade) {
  dialogs_.fail = true;
  EXPECT_EQ(CreateMainDialog(app()), nullptr);
  RefreshDeviceCombos(app());  // no settings dialog: nothing to fill
}

}  // namespace
