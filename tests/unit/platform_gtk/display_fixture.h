// Tests of the GTK side of the platform layer. They run on a private X
// server (tests/desktop/run_on_display.py): the display is opened once, and
// the message loop is set up on the test's main thread, the GUI thread.
#pragma once

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/display.h"
#include "platform/message_loop.h"

// The first widget at or below `root` that `match` takes; null when none.
GtkWidget* FindWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
// The widget of the control numbered `id` in any window shown or hidden;
// null when there is none.
GtkWidget* FindControl(uint32_t id);
// The first shown top-level window whose title is `title`; null when none.
GtkWindow* FindWindow(const char* title);
// Runs `act` on the GUI thread `ms` from now, from the loop or from the
// nested loop of a modal box.
void Later(unsigned ms, std::function<void()> act);
// The window manager's buttons a shown window asks for: "minimize",
// "maximize", both, or "" (a close button and the menu are always asked).
std::string FrameButtons(GtkWindow* window);

class OnDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::InitMessageLoop();
    ASSERT_TRUE(plat::OpenDisplay()) << "these tests need DISPLAY";
  }
  // Runs the loop until `done` holds (checked every 10 ms), for at most a
  // minute.
  static void RunUntil(const std::function<bool()>& done) {
    Poll(done);
    EXPECT_EQ(plat::RunMessageLoop(), 0);
    EXPECT_TRUE(done()) << "not within a minute";
  }
  // Runs what is already posted.
  static void RunPosted() {
    plat::PostToMessageLoop([] { plat::QuitMessageLoop(0); });
    EXPECT_EQ(plat::RunMessageLoop(), 0);
  }

 private:
  static void Poll(const std::function<bool()>& done);
};
