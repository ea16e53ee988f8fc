// Termination signals after the message loop has ended, while the program
// goes through its shutdown steps: they stay caught, answer a box that is
// open, make later boxes answer at once, and are logged; none ends the
// process. Once ended, the loop stays ended, so this program has one test.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_box.h"
#include "tests/unit/platform_gtk/display_fixture.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;

void KeepLine(const char* line) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_lines.emplace_back(line);
}

std::vector<std::string> Lines() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_lines;
}

using ShutdownSignals = OnDisplay;

TEST_F(ShutdownSignals, StayCaughtAnswerBoxesAndAreLogged) {
  plat::QuitMessageLoop(0);
  ASSERT_EQ(plat::RunMessageLoop(), 0);
  plat::EndMessageLoop();
  plat::SetLateSignalLog(KeepLine);

  // A box of the shutdown steps, answered by SIGTERM as by closing it.
  Later(300, [] { raise(SIGTERM); });
  EXPECT_EQ(plat::ShowMessageBox("Could not save the settings.", "Shutdown", plat::kBoxYesNo), plat::kAnswerNo);

  // Another signal with no box open; then a box, which answers at once.
  raise(SIGINT);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (Lines().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Lines(), (std::vector<std::string>{"SIGTERM received while the program ends: it goes on ending",
                                               "SIGINT received while the program ends: it goes on ending"}));
  EXPECT_EQ(plat::ShowMessageBox("Could not save the settings.", "Shutdown", plat::kBoxOkCancel),
            plat::kAnswerCancel);
  plat::SetLateSignalLog(nullptr);
}

}  // namespace
