/*
 * Tests the framework log with a temporary working directory, a fixed local clock and captured
 * debugger output. Start copies the mode and directory into an ExecInit, sets the mode in the
 * shared ExecBase, calls LogInit and only then sets the level. The fixture destructor clears the
 * mode, level and directory in that shared ExecBase, so one test's settings do not reach the next.
 * Assertion boxes and debugger breaks go to recording fakes instead of a real prompt or debugger.
 */
#include "Exec/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Exec/exec_base.h"
#include "Exec/exec_init.h"
#include "tests/fakes/assert_prompt_recorder.h"
#include "tests/fakes/debug_output_capture.h"
#include "tests/fakes/fake_debugger.h"
#include "tests/fakes/fixed_local_clock.h"
#include "tests/support/temp_dir.h"

namespace {

// The line LogInit writes in modes 1 and 2, stamped with the time that the fixture's
// FixedLocalClock reports.
constexpr char kStartLine[] = "Exec Log Init 7 Mar 2024 at 09:05:02";
// Prefix added to each line echoed to the debugger output; lines in the file do not carry it.
constexpr char kBanner[] = "------------- Mirrane Message ------------- ";

class LogTest : public ::testing::Test {
 protected:
  // dir_ is declared before cwd_, so the temporary folder exists before the working directory
  // moves into it, and relative paths such as "logs/" resolve there.
  LogTest() : cwd_(dir_.path()), clock_(plat::LocalTime{2024, 3, 7, 9, 5, 2}) {}
  // The log state lives in the process-wide ExecBase and outlives the fixture, so it is reset here
  // by hand.
  ~LogTest() override {
    ExecBase& base = GetExecBase();
    base.logMode = 0;
    base.logLevel = 0;
    base.logDirectory[0] = '\0';
  }

  // Starts the log as the framework start-up does.
  void Start(uint16_t mode, int32_t level, const std::string& directory = "logs\\") {
    ExecInit init{};
    init.logMode = mode;
    // ExecInit was zero-initialised and at most size minus one bytes are copied, so a directory
    // that is too long is cut but stays terminated.
    std::strncpy(init.logDirectory, directory.c_str(), sizeof init.logDirectory - 1);
    ExecBase& base = GetExecBase();
    base.logMode = mode;
    LogInit(&init);
    // Set after LogInit, so this is the level that filters later calls, and Log drops any message
    // whose level is above it.
    base.logLevel = level;
  }

  // Start passes "logs\\" with a backslash, yet the file is found under "logs/", so the log maps
  // the backslash to the host separator.
  std::string LogFile() const { return dir_.Read("logs/Log.txt"); }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDir cwd_;
  fakes::FixedLocalClock clock_;
  fakes::CaptureDebugOutput output_;
};

// Mode 0 leaves an existing file as it was, mode 1 appends the start line, and mode 2 replaces the
// file with "Log Create" and the start line.
TEST_F(LogTest, ModesWriteTheirFirstLines) {
  struct Case {
    uint16_t mode;
    std::string expected;
  };
  const Case cases[] = {
      {0, "old\n"},
      {1, std::string("old\n") + kStartLine + "\n"},
      {2, std::string("Log Create\n") + kStartLine + "\n"},
  };
  for (const Case& c : cases) {
    // Each round writes the file again as "old\n", so every mode starts from the same contents.
    dir_.MakeDir("logs");
    dir_.Write("logs/Log.txt", "old\n");
    Start(c.mode, 3);
    EXPECT_EQ(c.expected, LogFile()) << "mode " << c.mode;
  }
}

TEST_F(LogTest, ModeZeroDropsEverything) {
  dir_.MakeDir("logs");
  Start(0, 3);
  // Every level from -1 to 3 returns 0 in mode 0, even though the level is set to 3.
  for (int level = -1; level <= 3; ++level) EXPECT_EQ(0, Log(level, "x"));
  EXPECT_FALSE(dir_.Exists("logs/Log.txt"));
  EXPECT_TRUE(output_.Messages().empty());
}

// Log returns the length of the formatted text, without the newline it adds: "ab\n" returns 3 and
// still gets a newline, which leaves an empty line in the file.
TEST_F(LogTest, MessagesPassByLevelAndAreCutAt511) {
  dir_.MakeDir("logs");
  Start(2, 0);
  EXPECT_EQ(0, Log(1, "dropped"));
  EXPECT_EQ(1, Log(0, "x"));
  EXPECT_EQ(3, Log(0, "%s\n", "ab"));
  std::string longText(600, 'q');
  EXPECT_EQ(511, Log(0, "%s", longText.c_str()));
  EXPECT_EQ(std::string("Log Create\n") + kStartLine + "\nx\nab\n\n" + std::string(511, 'q') + "\n", LogFile());

  std::vector<std::string> shown = output_.Messages();
  // Four echoes: the start line, x, ab and the long line; the level-1 message that was dropped is
  // not echoed either.
  ASSERT_EQ(4u, shown.size());
  EXPECT_EQ(std::string(kBanner) + kStartLine + "\n", shown[0]);
  EXPECT_EQ(std::string(kBanner) + "x\n", shown[1]);

  // The same file, opened as a caller of the log may open it.
  std::FILE* f = OpenLogFile("r");
  ASSERT_NE(nullptr, f);
  char first[16] = {};
  EXPECT_NE(nullptr, std::fgets(first, sizeof first, f));
  std::fclose(f);
  // OpenLogFile opens the same file the log writes, so its first line is the mode 2 header.
  EXPECT_STREQ("Log Create\n", first);
}

// LogWithoutEcho sends the text to the file and to logHook but not to the debugger output, and it
// cuts the text to 511 characters for both.
TEST_F(LogTest, ALineLoggedWithoutEchoGoesToTheFileAndTheHookOnly) {
  dir_.MakeDir("logs");
  Start(2, 0);
  std::vector<std::string> hooked;
  // The lambda captures nothing and reaches hooked only through this static pointer.
  static std::vector<std::string>* seen = nullptr;
  seen = &hooked;
  GetExecBase().logHook = [](const char* text) { seen->push_back(text); };
  const size_t shown_before = output_.Messages().size();
  LogWithoutEcho("refused here");
  LogWithoutEcho(std::string(600, 'r').c_str());
  // Cleared while hooked is still alive, so no later log call reaches a dead vector.
  GetExecBase().logHook = nullptr;
  EXPECT_EQ(shown_before, output_.Messages().size());
  EXPECT_EQ((std::vector<std::string>{"refused here", std::string(511, 'r')}), hooked);
  EXPECT_EQ(std::string("Log Create\n") + kStartLine + "\nrefused here\n" + std::string(511, 'r') + "\n", LogFile());
  // With logging off it writes nothing, as Log does.
  Start(0, 0);
  // After a restart in mode 0 the line is dropped, and the file keeps its earlier contents.
  LogWithoutEcho("dropped");
  EXPECT_EQ(std::string::npos, LogFile().find("dropped"));
}

TEST_F(LogTest, PathTextsFollowThePathRule) {
  // No logs/ folder: no file anywhere, the debugger output still gets it.
  Start(2, 0);
  // The log still returns the length and echoes the line when it cannot create the file.
  EXPECT_EQ(1, Log(0, "y"));
  EXPECT_FALSE(dir_.Exists("logs"));
  EXPECT_FALSE(dir_.Exists("logs\\Log.txt"));
  EXPECT_FALSE(dir_.Exists("Log.txt"));
  EXPECT_EQ(std::string(kBanner) + "y\n", output_.Messages().back());

  // A folder spelt in another case is the same folder.
  dir_.MakeDir("Logs");
  // Lookup of the folder ignores case, so "logs\\" finds the folder "Logs".
  Start(2, 0);
  Log(0, "z");
  EXPECT_EQ(std::string("Log Create\n") + kStartLine + "\nz\n", dir_.Read("Logs/Log.txt"));
}

// Opening a FIFO that has no reader would normally block, so this test can only finish if the log
// does not wait on it; the echo still goes out.
TEST_F(LogTest, ALogFileThatIsAFifoIsNotWaitedOn) {
  dir_.MakeDir("logs");
  ASSERT_EQ(0, mkfifo(dir_.File("logs/Log.txt").c_str(), 0600));
  Start(1, 0);
  EXPECT_EQ(1, Log(0, "x"));
  EXPECT_EQ(std::string(kBanner) + "x\n", output_.Messages().back());
}

// A folder name of 250 characters plus "Log.txt" does not fit: no file is written, and "do not
// fit" is reported once although two lines are logged.
TEST_F(LogTest, ALogPathThatDoesNotFitWritesNoFile) {
  std::string deep = std::string(250, 'd') + "\\";
  dir_.MakeDir(std::string(250, 'd'));
  Start(2, 0, deep);
  Log(0, "one");
  Log(0, "two");
  EXPECT_FALSE(dir_.Exists(std::string(250, 'd') + "/Log.txt"));
  int told = 0;
  for (const std::string& m : output_.Messages()) told += m.find("do not fit") != std::string::npos;
  EXPECT_EQ(1, told);
}

// AssertBox returns false for each message. The box text is a header, the condition, the message,
// and the file and line. A null message becomes an empty one, and the whole text is cut to 1023
// characters.
TEST_F(LogTest, AssertionBoxTextIsExactAndCut) {
  fakes::RecordingAssertPrompt prompt;
  const std::string head = "Mirrane Assert Box\n" + std::string(49, '_') + "\n\n\nCond : FALSE\nMessage : ";
  struct Case {
    const char* message;
    std::string expected;
  };
  std::string longMessage(2000, 'm');
  const Case cases[] = {
      {"bad thing", head + "bad thing\n\nIn file : Exec\\Memory, at line : 42"},
      {nullptr, head + "\n\nIn file : Exec\\Memory, at line : 42"},
      {longMessage.c_str(), (head + longMessage).substr(0, 1023)},
  };
  for (const Case& c : cases) EXPECT_FALSE(AssertBox("Exec\\Memory", 42, "FALSE", c.message));
  std::vector<fakes::RecordingAssertPrompt::Shown> boxes = prompt.Boxes();
  ASSERT_EQ(3u, boxes.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ("Mirrane assert !", boxes[i].title);
    EXPECT_EQ(cases[i].expected, boxes[i].text);
  }
}

// The message goes in as plain text, not as a format, so the %s and %n inside it reach both the
// file and the box unchanged.
TEST_F(LogTest, FailureCheckLogsItsMessageAsText) {
  dir_.MakeDir("logs");
  Start(2, 0);
  fakes::RecordingAssertPrompt prompt;
  const char* message = FormatText("LoadScript: %s not found", "C:\\cfg\\%s%n%s%n.ini");
  FailCheck("Exec\\ExecLib", 7, message);
  EXPECT_EQ(std::string("Log Create\n") + kStartLine + "\nLoadScript: C:\\cfg\\%s%n%s%n.ini not found\n", LogFile());
  ASSERT_EQ(1u, prompt.Boxes().size());
  EXPECT_NE(std::string::npos, prompt.Boxes()[0].text.find("Message : LoadScript: C:\\cfg\\%s%n%s%n.ini not found\n"));
}

TEST_F(LogTest, RetryStopsOnlyInAnAttachedDebugger) {
  // The true argument makes the recorder answer every box with Retry.
  fakes::RecordingAssertPrompt retry(true);
  {
    fakes::FakeDebugger attached(true);
    FailCheck("Task_PC", 1, "a");
    // With Retry chosen and a debugger reported attached, FailCheck breaks exactly once.
    EXPECT_EQ(1, attached.Breaks());
  }
  {
    fakes::FakeDebugger absent(false);
    FailCheck("Task_PC", 1, "b");
    EXPECT_EQ(0, absent.Breaks());
  }
  // The real check: no tracer here, so Retry goes on.
  FailCheck("Task_PC", 1, "c");
  // A box is shown for each of the three calls, whether or not a debugger is attached.
  EXPECT_EQ(3u, retry.Boxes().size());
}

// Eight threads each log 200 lines of more than 100 characters. Every line must come out whole and
// in the right place, and all 1600 must be present.
TEST_F(LogTest, ThreadsLoggingAtOnceLeaveWholeLines) {
  dir_.MakeDir("logs");
  Start(2, 0);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Log(0, "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
    });
  }
  for (std::thread& th : threads) th.join();

  std::string all = LogFile();
  size_t pos = 0;
  int lines = 0;
  int perThread[kThreads] = {};
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    ASSERT_NE(std::string::npos, end);
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    if (lines++ < 2) continue;  // "Log Create" and the start line
    int t = -1, i = -1;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "thread %d line %d", &t, &i)) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // Comparing the whole rebuilt text catches a line mixed from two threads even when its prefix
    // still parses.
    EXPECT_EQ(FormatText("thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str()), line);
    ++perThread[t];
  }
  for (int count : perThread) EXPECT_EQ(kLines, count);
}

TEST(FormatText, IsBoundedAndPerThread) {
  std::string huge(70000, 'h');
  // FormatText cuts its result at 65535 characters.
  EXPECT_EQ(65535u, std::strlen(FormatText("%s", huge.c_str())));

  char* mine = FormatText("main %d", 1);
  std::string other;
  // The worker copies its result before it ends; the later check shows that its call did not
  // overwrite the main thread's buffer.
  std::thread([&other] {
    char* theirs = FormatText("worker %d", 2);
    other = theirs;
  }).join();
  EXPECT_STREQ("main 1", mine);
  EXPECT_EQ("worker 2", other);
}

}  // namespace
