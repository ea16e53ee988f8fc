// Tests of the GTK side of the platform layer. They run on a private X
// server (tests/desktop/run_on_display.py): the display is opened once, and
// the message loop is set up on the test's main thread, the GUI thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/display.h"
#include "platform/message_loop.h"

class OnDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::InitMessageLoop();
    ASSERT_TRUE(plat::OpenDisplay()) << "these tests need DISPLAY";
  }
  // Runs the loop until `done` holds (checked after each piece of posted
  // work and every 10 ms).
  static void RunUntil(const std::function<bool()>& done) {
    Poll(done);
    EXPECT_EQ(plat::RunMessageLoop(), 0);
  }
  // Runs what is already posted.
  static void RunPosted() {
    plat::PostToMessageLoop([] { plat::QuitMessageLoop(0); });
    EXPECT_EQ(plat::RunMessageLoop(), 0);
  }

 private:
  static void Poll(const std::function<bool()>& done);
};
