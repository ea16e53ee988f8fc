#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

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
    plat::PostToMessageLoop([] { plat::QuitMessageLoop(0); });
  });
  EXPECT_EQ(plat::RunMessageLoop(), 0);
  poster.join();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(on_loop_thread);
}

TEST_F(MessageLoop, QuitFromAnotherThreadWhileRunning) {
  std::thread quitter;
  plat::PostToMessageLoop([&] { quitter = std::thread([] { plat::QuitMessageLoop(5); }); });
  EXPECT_EQ(plat::RunMessageLoop(), 5);
  quitter.join();
}

TEST_F(MessageLoop, TerminationSignalsQuitWithCodeOne) {
  for (int sig : {SIGTERM, SIGINT}) {
    plat::PostToMessageLoop([sig] { raise(sig); });
    EXPECT_EQ(plat::RunMessageLoop(), 1) << sig;
  }
  // A signal that arrives before the run still ends it.
  raise(SIGTERM);
  EXPECT_EQ(plat::RunMessageLoop(), 1);
}

}  // namespace
