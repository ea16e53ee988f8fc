// The battery gauge on test doubles and a clock the test moves: the icon and
// tooltip of a level, the low-battery balloon, a missing controller, the
// once-a-second pace, and the axis index and name bounds.
#include "app/battery_gauge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Exec/semaphore.h"
#include "Exec/time_base.h"
#include "devices/game_json.h"
#include "tests/fakes/fake_clock.h"
#include "tests/unit/app_dialogs/desktop_fixture.h"

namespace {

constexpr uint32_t kRzAxis = 5;

class Battery : public Desktop {
 protected:
  Battery() {
    clock_.millis = 5000000;
    StopwatchStart(&app().battery_timer);
  }

  // A six-axis pad `name` whose RZ axis is the battery, chosen in the settings.
  fakes::FakePad PlugPad(const std::string& name = "Pad") {
    fakes::FakePad pad = PadWithAxes(name, 1, 6);
    Plug(pad);
    app().battery_check_mode = 1;
    app().SetBatteryCheckDevice(name.c_str());
    app().battery_check_device_axis = kRzAxis;
    return pad;
  }
  // The pad reports `rz` and is polled, as the motion step does.
  static void Report(const fakes::FakePad& pad, int32_t rz) {
    plat::GameInputState state;
    state.rz = rz;
    Pads().SetState(pad.guid, state);
    ObtainSemaphore(&g_gameDeviceSemaphore);
    PollGameDevice(FindGameDevice(pad.name.c_str()));
    ReleaseSemaphore(&g_gameDeviceSemaphore);
  }
  // The pad is polled, as the motion step does, whatever it reports.
  static void Poll(const fakes::FakePad& pad) {
    ObtainSemaphore(&g_gameDeviceSemaphore);
    if (GameDevice* d = FindGameDevice(pad.name.c_str())) PollGameDevice(d);
    ReleaseSemaphore(&g_gameDeviceSemaphore);
  }
  // A pass of the control-refresh task `ms` after the previous one.
  void StepAfter(uint64_t ms) {
    clock_.millis += ms;
    BatteryStep();
  }
  const fakes::FakeTray::Icon& icon() { return *fake_tray_.OnlyIcon(); }

  fakes::FakeClock clock_;
};

TEST_F(Battery, TheLevelChoosesTheIconAndTheTooltipShowsThePercentage) {
  const fakes::FakePad pad = PlugPad();
  OpenWindows();
  const struct {
    int32_t value;
    uint32_t image;
    const char* tip;
  } cases[] = {
      {65535, 159, "100 % (Pad)"}, {8192, 160, "13 % (Pad)"}, {8191, 154, "12 % (Pad)"},
      {32768, 156, "50 % (Pad)"},  {49152, 158, "75 % (Pad)"}, {0, 154, "0 % (Pad)"},
  };
  for (const auto& c : cases) {
    Report(pad, c.value);
    StepAfter(1001);
    EXPECT_EQ(icon().image, c.image) << c.value;
    EXPECT_EQ(icon().tip, c.tip) << c.value;
  }
}

TEST_F(Battery, OneBalloonForEachFallToTheLowestLevel) {
  const fakes::FakePad pad = PlugPad();
  OpenWindows();
  const struct {
    int32_t value;
    size_t balloons;
  } steps[] = {
      {0, 0},       // a first reading at the lowest level is no fall
      {16384, 0},   // level 1
      {0, 1},       // falls to 0
      {100, 1},     // stays at 0
      {32768, 1},   // rises
      {4000, 2},    // and falls again
  };
  for (const auto& s : steps) {
    Report(pad, s.value);
    StepAfter(1001);
    EXPECT_EQ(fake_tray_.balloons().size(), s.balloons) << s.value;
  }
  EXPECT_EQ(fake_tray_.balloons().back().title, "Pad");
  EXPECT_EQ(fake_tray_.balloons().back().text, "Battery Level is Low");
}

TEST_F(Battery, OnlyEverySecondAndOnlyForAGameDevice) {
  const fakes::FakePad pad = PlugPad();
  OpenWindows();
  Report(pad, 65535);
  StepAfter(1000);  // not more than a second yet
  EXPECT_EQ(icon().image, 3u);
  StepAfter(1);
  EXPECT_EQ(icon().image, 159u);
  StepAfter(500);
  EXPECT_EQ(icon().image, 159u);

  app().battery_check_mode = 0;
  StepAfter(1001);
  EXPECT_EQ(icon().image, 3u);
  EXPECT_EQ(icon().tip, "100 % (Pad)");  // the method only stops the gauge
}

TEST_F(Battery, AMissingDeviceShowsTheProductAndItsArrivalRefillsTheLists) {
  app().battery_check_mode = 1;
  app().SetBatteryCheckDevice("Pad");
  app().battery_check_device_axis = kRzAxis;
  OpenWindows();
  StepAfter(1001);
  EXPECT_EQ(icon().image, 3u);
  EXPECT_EQ(icon().tip, "Tovrinax Quorvane");
  EXPECT_TRUE(control(kIdDevice).items.empty());

  Pads().Plug(PadWithAxes("Pad", 1, 6));  // plugged in, not yet seen
  StepAfter(1001);
  EXPECT_TRUE(control(kIdDevice).items.empty());  // refilled on the GUI thread
  RunPosted();
  EXPECT_EQ(control(kIdDevice).items, (std::vector<std::string>{"Pad"}));
  EXPECT_EQ(control(kIdMethod).selection, 1);
  EXPECT_EQ(control(kIdAxis).selection, static_cast<int>(kRzAxis));
}

// Switched off or unplugged while listed, the pad is not attached: its
// centred axes are no reading. Plugged back, it is gauged again.
TEST_F(Battery, APadThatGoesAwayIsNotGaugedUntilItComesBack) {
  const fakes::FakePad pad = PlugPad();
  OpenWindows();
  Report(pad, 65535);
  StepAfter(1001);
  EXPECT_EQ(icon().image, 159u);

  Pads().Unplug(pad.guid);
  Poll(pad);
  StepAfter(1001);
  EXPECT_EQ(icon().image, 3u);
  EXPECT_EQ(icon().tip, "Tovrinax Quorvane");
  main_dialog().Minimize(false);
  RunPosted();
  EXPECT_TRUE(control(kIdDevice).items.empty());
  EXPECT_EQ(control(kIdMethod).selection, 1);

  Pads().Plug(pad);
  StepAfter(1001);
  RunPosted();
  EXPECT_EQ(control(kIdDevice).items, (std::vector<std::string>{"Pad"}));
  main_dialog().Minimize(true);
  Report(pad, 16384);
  StepAfter(1001);
  EXPECT_EQ(icon().image, 160u);
  EXPECT_EQ(icon().tip, "25 % (Pad)");
  EXPECT_EQ(app().battery_check_mode.load(), 1);
}

// A page that asks for the controllers refreshes the list too; the gauge
// still learns of the pad it brought, and the settings lists show it.
TEST_F(Battery, APagesRefreshLeavesTheGaugeItsNews) {
  app().battery_check_mode = 1;
  app().SetBatteryCheckDevice("Pad");
  app().battery_check_device_axis = kRzAxis;
  OpenWindows();
  StepAfter(1001);
  RunPosted();
  const fakes::FakePad pad = PadWithAxes("Pad", 1, 6);
  Pads().Plug(pad);
  char reply[kGameJsonReplySize] = "";
  GameDevicesJson(reply);
  ASSERT_NE(std::string(reply).find("Pad"), std::string::npos);
  Report(pad, 65535);
  StepAfter(1001);
  EXPECT_EQ(icon().tip, "100 % (Pad)");
  RunPosted();
  EXPECT_EQ(control(kIdDevice).items, (std::vector<std::string>{"Pad"}));
}

TEST_F(Battery, AnAxisIndexPastTheAxesReadsTheLastAxis) {
  const fakes::FakePad pad = PlugPad();
  app().battery_check_device_axis = 4000000000u;  // as config.ini may hold it
  OpenWindows();
  Report(pad, 65535);
  StepAfter(1001);
  EXPECT_EQ(icon().image, 159u);
  EXPECT_EQ(app().battery_check_device_axis.load(), 4000000000u);
}

TEST_F(Battery, LongNamesAreCutAtACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 61; ++i) name += "\xC3\xA9";  // 122 bytes
  const fakes::FakePad pad = PlugPad(name);
  OpenWindows();
  Report(pad, 16384);
  StepAfter(1001);
  Report(pad, 0);
  StepAfter(1001);
  EXPECT_EQ(icon().tip, "0 % (" + name);  // 5 + 122 = 127 bytes: the ")" is cut
  ASSERT_EQ(fake_tray_.balloons().size(), 1u);
  EXPECT_EQ(fake_tray_.balloons()[0].title, name.substr(0, 62));
}

// With one pad plugged in, picking "Game device" and an axis is all it
// takes: the pad is the chosen one and is gauged.
TEST_F(Battery, PickingGameDeviceWithOnePadGaugesIt) {
  const fakes::FakePad pad = PadWithAxes("Pad", 1, 6);
  Plug(pad);
  OpenWindows();
  settings().Choose(kIdMethod, 1);
  settings().Choose(kIdAxis, kRzAxis);
  EXPECT_EQ(StoredDevice(), "Pad");
  Report(pad, 65535);
  StepAfter(1001);
  EXPECT_EQ(icon().tip, "100 % (Pad)");
  app().SaveConfig();
  EXPECT_NE(dir_.Read("config.ini").find("BATTERY_CHECK_DEVICE=Pad\r\n"), std::string::npos);
}

// Controller names longer than the 127 bytes the field once held are kept
// whole through a save and a load; a name longer even than the field finds
// its pad by the part the field keeps.
TEST_F(Battery, LongNamesAreGaugedAfterARestart) {
  std::string name = "Manette sans fil tr\xC3\xA8s longue ";
  while (name.size() < 150) name += "\xC3\xA9";
  name += " fin";
  ASSERT_EQ(name.size(), 154u);
  const std::string longer(CApplication::kBatteryDeviceField + 100, 'p');
  for (const std::string& n : {name, longer}) {
    const fakes::FakePad pad = PlugPad(n);
    app().SaveConfig();
    app().SetBatteryCheckDevice("");
    app().LoadConfig();
    EXPECT_EQ(StoredDevice(), n.substr(0, CApplication::kBatteryDeviceField - 1)) << n.size();
    OpenWindows();
    EXPECT_EQ(control(kIdDevice).selection, 0) << n.size();
    Report(pad, 65535);
    StepAfter(1001);
    EXPECT_EQ(icon().tip.rfind("100 % (", 0), 0u) << n.size();
    Pads().UnplugAll();
    RefreshGameDevices();
  }
}

TEST_F(Battery, WithoutTheIconTheLevelIsStillFollowed) {
  const fakes::FakePad pad = PlugPad();
  OpenWindows();
  MainDialog().Command(kCommandRestore);  // the window is shown, the icon gone
  Report(pad, 16384);
  StepAfter(1001);
  Report(pad, 0);
  StepAfter(1001);  // the fall happens while there is no icon to show it
  EXPECT_TRUE(fake_tray_.balloons().empty());
  EXPECT_EQ(app().previous_battery_level.load(), 0);
  main_dialog().Minimize(true);
  StepAfter(1001);
  EXPECT_TRUE(fake_tray_.balloons().empty());
  EXPECT_EQ(icon().image, 154u);
}

// The control-refresh task steps the gauge while the GUI thread minimizes,
// restores and refills the lists, and controllers come and go.
TEST_F(Battery, TheTasksStepsMeetTheGuiThreadSafely) {
  const fakes::FakePad pad = PlugPad();
  OpenWindows();
  std::atomic<bool> stop{false};
  std::thread task([&] {
    while (!stop.load()) {
      StepAfter(1001);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 200; ++i) {
    if (i % 20 == 0) {
      Pads().Unplug(pad.guid);
    } else if (i % 20 == 10) {
      Pads().Plug(pad);
    }
    main_dialog().Minimize(i % 2 == 0);
    settings().Choose(kIdAxis, i % 6);
    plat::PostToMessageLoop([] { plat::QuitMessageLoop(0); });
    EXPECT_EQ(plat::RunMessageLoop(), 0);
  }
  stop = true;
  task.join();
  plat::PostToMessageLoop([] { plat::QuitMessageLoop(0); });
  EXPECT_EQ(plat::RunMessageLoop(), 0);
}

}  // namespace
