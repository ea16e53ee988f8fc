// The program's tray controller on a fake notification area, put back to
// "not minimized, no icon" before and after each test, and a main window
// that records what the icon asks of it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/system_tray.h"
#include "tests/fakes/assert_prompt_recorder.h"
#include "tests/fakes/fake_tray.h"

class RecordingWindow final : public TrayTargetWindow {
 public:
  void SetForeground() override { calls.push_back("front"); }
  void Command(uint32_t command) override {
    calls.push_back("command " + std::to_string(command));
    if (on_command) on_command(command);
  }
  void Show(bool visible) override { calls.push_back(visible ? "show" : "hide"); }

  std::vector<std::string> calls;
  std::function<void(uint32_t)> on_command;
};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    Reset();
    EXPECT_EQ(fake.faults(), std::vector<std::string>{});
  }
  void Reset() {
    tray.minimized = 0;
    tray.UpdateTrayIcon();
    tray.main_window = nullptr;
    tray.icon_index = 0;
    for (auto& icon : tray.icons) icon = nullptr;  // loaded again from this fake
  }
  // Minimized with the main window `window`: the icon is added.
  void Minimize(TrayTargetWindow* window = nullptr) {
    tray.main_window = window;
    tray.minimized = 1;
    tray.UpdateTrayIcon();
  }

  fakes::FakeTray fake;
  fakes::RecordingAssertPrompt prompt;
  CTrayController& tray = GetTrayController();
};
