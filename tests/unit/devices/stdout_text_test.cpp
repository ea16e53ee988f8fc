// The texts for standard output: printing never waits for the output, texts
// are dropped whole while it takes nothing, and flow again once it does.
#include "devices/stdout_text.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_stuck = true;  // the output takes nothing while set
std::string g_printed;

void StuckOutput(const char* bytes, size_t length) {
  std::unique_lock<std::mutex> hold(g_lock);
  g_changed.wait(hold, [] { return !g_stuck; });
  g_printed.append(bytes, length);
  g_changed.notify_all();
}

bool WaitPrinted(size_t at_least) {
  std::unique_lock<std::mutex> hold(g_lock);
  return g_changed.wait_for(hold, std::chrono::seconds(30), [&] { return g_printed.size() >= at_least; });
}

TEST(StdoutText, AStuckOutputNeverHoldsUpThePrinterAndDropsWholeWords) {
  SetStdoutTextOutputForTest(StuckOutput);
  // Far more words than the queue holds, from two threads at once.
  auto print = [] {
    for (int i = 0; i < 20000; ++i) PrintStdoutText(i % 2 ? "ping" : "continuation");
  };
  auto a = std::async(std::launch::async, print);
  auto b = std::async(std::launch::async, print);
  ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(60)), std::future_status::ready);

  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_stuck = false;
  }
  g_changed.notify_all();
  ASSERT_TRUE(WaitPrinted(1));
  // Words flow again: one printed now comes out once the queue has room.
  std::string printed;
  for (int i = 0; i < 3000 && printed.find("binary") == std::string::npos; ++i) {
    PrintStdoutText("binary");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> hold(g_lock);
    printed = g_printed;
  }
  const size_t first_new = printed.find("binary");
  ASSERT_NE(first_new, std::string::npos);
  // Before it, at most what the writer held and what the queue held while
  // the output was stuck; and everything is whole words.
  EXPECT_LE(first_new, 2 * kStdoutTextQueueBytes);
  std::string rest = printed;
  while (!rest.empty()) {
    if (rest.rfind("continuation", 0) == 0) rest.erase(0, 12);
    else if (rest.rfind("ping", 0) == 0) rest.erase(0, 4);
    else if (rest.rfind("binary", 0) == 0) rest.erase(0, 6);
    else FAIL() << "cut word in: " << rest.substr(0, 40);
  }
  SetStdoutTextOutputForTest(nullptr);
}

}  // namespace
