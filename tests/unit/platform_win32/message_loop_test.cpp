// The Win32 message loop's hooks for the desktop's windows: filters that see
// messages before they are dispatched, and modal loops of their own that
// carry out posted work and end, answered, when the program quits.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "platform/win32/message_hooks.h"

namespace {

class Win32MessageLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plat::InitMessageLoop(); }
};

constexpr UINT kProbe = WM_APP + 7;

TEST_F(Win32MessageLoop, FiltersSeeMessagesFirstAndMayKeepThem) {
  struct Seen {
    std::vector<WPARAM> probes;
    bool keep = true;
  } seen;
  plat::AddMessageFilter(
      [](MSG* message, void* data) {
        auto* s = static_cast<Seen*>(data);
        if (message->message != kProbe) return false;
        s->probes.push_back(message->wParam);
        return s->keep;
      },
      &seen);
  const DWORD loop_thread = GetCurrentThreadId();
  plat::PostToMessageLoop([loop_thread] {
    PostThreadMessageW(loop_thread, kProbe, 1, 0);
    PostThreadMessageW(loop_thread, kProbe, 2, 0);
    plat::PostToMessageLoop([] { plat::QuitMessageLoop(4); });
  });
  EXPECT_EQ(plat::RunMessageLoop(), 4);
  EXPECT_EQ(seen.probes, (std::vector<WPARAM>{1, 2}));
  plat::RemoveMessageFilter(&seen);
  PostThreadMessageW(loop_thread, kProbe, 3, 0);
  plat::PostToMessageLoop([] { plat::QuitMessageLoop(0); });
  EXPECT_EQ(plat::RunMessageLoop(), 0);
  EXPECT_EQ(seen.probes.size(), 2u);
}

// A modal loop of its own, as a dialog runs it: posted work still runs in it,
// and a quit from another thread answers the window (its watch) and ends
// that loop and then the main one, with the quit's code.
TEST_F(Win32MessageLoop, AQuitAnswersAModalLoopAndEndsTheRun) {
  struct Modal {
    bool answered = false;
    bool inner_work_ran = false;
    bool loop_ended = false;
  } modal;
  std::thread quitter;
  plat::PostToMessageLoop([&] {
    plat::WatchQuit([](void* data) { static_cast<Modal*>(data)->answered = true; }, &modal);
    plat::PostToMessageLoop([&] {
      modal.inner_work_ran = true;
      quitter = std::thread([] { plat::QuitMessageLoop(9); });
    });
    while (!modal.answered && plat::PumpMessage()) {
    }
    plat::UnwatchQuit(&modal);
    // The main loop is told as well.
    while (plat::PumpMessage()) {
    }
    modal.loop_ended = true;
  });
  EXPECT_EQ(plat::RunMessageLoop(), 9);
  quitter.join();
  EXPECT_TRUE(modal.inner_work_ran);
  EXPECT_TRUE(modal.answered);
  EXPECT_TRUE(modal.loop_ended);
  EXPECT_FALSE(plat::QuitRequested());
}

}  // namespace
