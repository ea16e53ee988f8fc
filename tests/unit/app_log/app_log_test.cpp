/*
 * Tests of the application log. Each line gets the fixed clock's local date and minute in front
 * and is appended to UDP_Log.txt in the logs folder under the base path the fixture sets. Nothing
 * is written without that folder, long messages are cut to one line, and lines written from
 * several threads at once stay whole.
 */
#include "app/app_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Exec/paths.h"
#include "tests/fakes/fixed_local_clock.h"
#include "tests/support/temp_dir.h"

namespace {

class AppLog : public ::testing::Test {
 protected:
  // The clock stands still at 09:07:41 on 5 March 2024, so every line starts "[05/03/2024:09:07]
  // ": day first, seconds dropped.
  AppLog() : clock_(plat::LocalTime{2024, 3, 5, 9, 7, 41}) { SetBasePaths((dir_.path() + "/").c_str()); }
  ~AppLog() override { FreeBasePaths(); }

  testsupport::TempDir dir_;
  fakes::FixedLocalClock clock_;
};

TEST_F(AppLog, LinesCarryTheLocalDateAndMinute) {
  dir_.MakeDir("logs");  // the framework's folder serves: names match without regard to case
  dir_.Write("logs/UDP_Log.txt", "old\n");
  AppLogLine("Operation handler thread Init FAILED");
  // "%d%%s" with 5 formats to "5%s", and that result is written as it is, not formatted a second
  // time.
  LogPrintf("%d%%s", 5);
  EXPECT_EQ("old\n[05/03/2024:09:07] Operation handler thread Init FAILED\n[05/03/2024:09:07] 5%s\n",
            dir_.Read("logs/UDP_Log.txt"));
}

TEST_F(AppLog, WithoutTheFolderNothingIsWritten) {
  AppLogLine("Operation handler thread Init FAILED");
  EXPECT_FALSE(dir_.Exists("Logs"));
  EXPECT_FALSE(dir_.Exists("logs"));
}

TEST_F(AppLog, ALongMessageIsCutToOneLine) {
  dir_.MakeDir("Logs");
  AppLogLine(std::string(2000, 'x').c_str());
  // The 19-character prefix plus 1004 x's fills 1023 bytes, and the newline follows.
  const std::string expected = "[05/03/2024:09:07] " + std::string(1023 - 19, 'x') + "\n";
  EXPECT_EQ(expected, dir_.Read("Logs/UDP_Log.txt"));
}

TEST_F(AppLog, LinesFromSeveralThreadsStayWhole) {
  dir_.MakeDir("Logs");
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string text = "thread " + std::to_string(t) + " " + std::string(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) AppLogLine(text.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::istringstream lines(dir_.Read("Logs/UDP_Log.txt"));
  std::vector<int> counts(kThreads, 0);
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_EQ(0u, line.rfind("[05/03/2024:09:07] thread ", 0)) << line;
    // The prefix is 19 characters and "thread " is 7 more, so index 26 holds the thread's digit.
    const int t = line[26] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ("[05/03/2024:09:07] thread " + std::to_string(t) + " " + std::string(300, static_cast<char>('a' + t)),
              line);
    ++counts[t];
  }
  EXPECT_EQ(std::vector<int>(kThreads, kLines), counts);
}

}  // namespace
