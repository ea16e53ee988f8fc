// A console event that comes once the message loop has ended is reported
// through the late-signal log, and a new log replaces it only once no report
// of the old one is under way (its owner may free what it writes to). A test
// program of its own: the loop's end cannot be undone.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>

#include "platform/message_loop.h"

namespace {

using std::chrono::milliseconds;

HANDLE g_release = nullptr;
std::atomic<bool> g_in_log{false};
std::atomic<int> g_lines{0};

void SlowLog(const char*) {
  g_in_log = true;
  WaitForSingleObject(g_release, 20000);
  ++g_lines;
  g_in_log = false;
}

TEST(Win32LateConsoleEvent, ANewLogWaitsForTheReportUnderWay) {
  plat::InitMessageLoop();
  // A console of its own, whose Ctrl+C reaches this process only.
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  plat::EndMessageLoop();
  g_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  plat::SetLateSignalLog(SlowLog);
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  for (int i = 0; i < 1000 && !g_in_log; ++i) Sleep(10);
  ASSERT_TRUE(g_in_log.load());
  auto replaced = std::async(std::launch::async, [] { plat::SetLateSignalLog(nullptr); });
  EXPECT_EQ(replaced.wait_for(milliseconds(300)), std::future_status::timeout);
  SetEvent(g_release);
  EXPECT_EQ(replaced.wait_for(milliseconds(20000)), std::future_status::ready);
  EXPECT_EQ(g_lines.load(), 1);
}

}  // namespace
