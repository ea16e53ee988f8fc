/*
 * Tests the platform message loop: quit requests and the exit codes they carry, work posted from
 * other threads, and termination requests. In every case the loop is run by the thread that calls
 * RunMessageLoop.
 */
#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/termination.h"

namespace {

class MessageLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plat::InitMessageLoop(); }
};

TEST_F(MessageLoop, QuitAskedBeforeTheRunEndsItAtOnce) {
  plat::QuitMessageLoop(7);
  plat::QuitMessageLoop(3);  // the first request's code counts
  EXPECT_EQ(plat::RunMessageLoop(), 7);
}

TEST_F(MessageLoop, PostedWorkRunsOnTheLoopThreadInOrder) {
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<int> seen;
  bool on_loop_thread = true;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      plat::PostToMessageLoop([&, i] {
        seen.push_back(i);
        on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
      });
    }
    // This is posted after the three, so the loop quits only once all three have run.
    plat::PostToMessageLoop([] { plat::QuitMessageLoop(0); });
  });
  EXPECT_EQ(plat::RunMessageLoop(), 0);
  poster.join();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(on_loop_thread);
}

TEST_F(MessageLoop, QuitFromAnotherThreadWhileRunning) {
  std::thread quitter;
  // Starting the quitter from posted work makes the quit arrive while the loop is already running.
  plat::PostToMessageLoop([&] { quitter = std::thread([] { plat::QuitMessageLoop(5); }); });
  EXPECT_EQ(plat::RunMessageLoop(), 5);
  quitter.join();
}

TEST_F(MessageLoop, TerminationRequestsQuitWithCodeOne) {
  if (!testsupport::RequestTermination(0)) {
    GTEST_SKIP() << "this system does not let a program send itself a request to end "
                    "(Wine: a console without a window; the system test sends SIGINT instead)";
  }
  EXPECT_EQ(plat::RunMessageLoop(), 1);
  for (int kind = 0; kind < testsupport::kTerminationKinds; ++kind) {
    // Each kind is requested from inside the running loop, unlike the first request, which was
    // made before the run.
    plat::PostToMessageLoop([kind] { testsupport::RequestTermination(kind); });
    EXPECT_EQ(plat::RunMessageLoop(), 1) << kind;
  }
}

}  // namespace
