// Framework start-up and shutdown. Each test starts the framework, which is
// done once per process: CTest runs every test in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Exec/exec_base.h"
#include "Exec/exec_init.h"
#include "Exec/log.h"
#include "Exec/memory_hooks.h"
#include "tests/fakes/assert_prompt_recorder.h"
#include "tests/fakes/fixed_local_clock.h"
#include "tests/support/temp_dir.h"

namespace {

class Start : public ::testing::Test {
 protected:
  // The current directory becomes the temporary folder and the clock is frozen, so the start line
  // in the log has a known time.
  Start() : cwd_(dir_.path()), clock_(plat::LocalTime{2025, 11, 30, 23, 59, 58}) {}

  // The start parameters the application passes: host memory, log level 0,
  // recreate "Log.txt" in "logs\\" below the base directory.
  ExecInit Parameters(uint16_t host = 1) const {
    // Value-initialised, so every text field starts zeroed and the copies below, which write no
    // terminator, still end in NUL.
    ExecInit init{};
    init.mainMemorySize = 1u << 30;
    init.debugMemorySize = 256;
    init.logLevel = 0;
    init.memoryFlags = 2 | 8;
    init.logMode = 2;
    // The default of 1 selects host memory; the pool-mode test passes 0.
    init.hostMemory = host;
    std::string root = dir_.path() + "\\";
    std::string logs = root + "logs\\";
    root.copy(init.rootDirectory, sizeof init.rootDirectory - 1);
    logs.copy(init.logDirectory, sizeof init.logDirectory - 1);
    // At most 100 characters are copied, and the zeroed array supplies the terminator.
    std::string("Quorvane").copy(init.application, 100);
    return init;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDir cwd_;
  fakes::FixedLocalClock clock_;
};

std::vector<std::string> ListNames(List* list) {
  std::vector<std::string> names;
  // The walk stops at the sentinel whose successor is null; a nameless node is listed as an empty
  // string.
  for (Node* n = FirstNode(list); n->successor != nullptr; n = n->successor) names.push_back(n->name ? n->name : "");
  return names;
}

TEST_F(Start, HostModeInAnEmptyFolder) {
  ExecInit init = Parameters();
  EXPECT_TRUE(InitExec(&init));
  ExecBase& base = GetExecBase();
  // In host mode, flag 8 from the requested 2 | 8 is cleared and flag 1 is set.
  EXPECT_EQ(0u, base.memoryFlags & 8);
  EXPECT_NE(0u, base.memoryFlags & 1);
  EXPECT_STREQ("Quorvane", base.applicationString.text);
  EXPECT_NE(nullptr, base.formatBuffer);
  EXPECT_EQ(65536u, base.scratchBufferSize);
  RemoveExec();
  // The folder had no logs directory before the start, and it still has none after shutdown.
  EXPECT_FALSE(dir_.Exists("logs"));
  // Only the log and the buffers are used after the end.
  EXPECT_STREQ("after 1", FormatText("after %d", 1));
}

TEST_F(Start, LogHoldsTheCreationAndStartLines) {
  dir_.MakeDir("logs");
  ExecInit init = Parameters();
  ASSERT_TRUE(InitExec(&init));
  ExecBase& base = GetExecBase();
  std::vector<std::string> anchor = ListNames(&base.anchor);
  ASSERT_GE(anchor.size(), 4u);
  // Only the first four anchor entries are fixed, in this order; any after them are not checked.
  EXPECT_EQ((std::vector<std::string>{"UserTime", "UserData", "Languages", "Memory free list"}),
            std::vector<std::string>(anchor.begin(), anchor.begin() + 4));
  EXPECT_STREQ("Anchor", base.anchor.name);
  EXPECT_STREQ("Semaphore", base.semaphores.name);
  RemoveExec();
  // The file holds exactly the two start-up lines, with the frozen clock's time.
  EXPECT_EQ("Log Create\nExec Log Init 30 Nov 2025 at 23:59:58\n", dir_.ReadText("logs/Log.txt"));
  // Shutdown leaves the language registry empty.
  EXPECT_TRUE(IsListEmpty(&base.languages));
}

TEST_F(Start, PrefixComesFromTheRootDirectory) {
  ExecInit init = Parameters();
  // copy adds no terminator, so index 7, just after the seven characters of "C:\T14\", is cleared
  // by hand.
  std::string("C:\\T14\\").copy(init.rootDirectory, sizeof init.rootDirectory);
  init.rootDirectory[7] = '\0';
  ASSERT_TRUE(InitExec(&init));
  // The prefix is the CRC of "C:\T14\" in unpadded lower-case hex.
  EXPECT_STREQ("8bc4fe1", GetExecBase().instancePrefix);
  RemoveExec();
}

TEST_F(Start, PoolModeFailsThroughTheAssertionPath) {
  fakes::RecordingAssertPrompt prompt;
  ExecInit init = Parameters(0);
  init.mainMemorySize = 64u << 20;
  // With host memory off, pools come from the C heap; this hook makes each of those allocations
  // fail.
  SetPoolHostAllocForTest([](size_t) -> void* { return nullptr; });  // the C heap refuses every pool
  EXPECT_FALSE(InitExec(&init));
  SetPoolHostAllocForTest(nullptr);
  std::vector<fakes::RecordingAssertPrompt::Shown> boxes = prompt.Boxes();
  // 64 MB and 32 MB are tried, then the start-up gives up.
  ASSERT_EQ(3u, boxes.size());
  ExecBase& base = GetExecBase();
  // A failed start still registers the memory manager semaphore, and only once across the retries.
  EXPECT_EQ(1u, CountNodes(&base.semaphores));  // "Memory manager", once
  // After the failure the anchor holds only the four fixed entries.
  EXPECT_EQ((std::vector<std::string>{"UserTime", "UserData", "Languages", "Memory free list"}), ListNames(&base.anchor));
  EXPECT_NE(std::string::npos,
            boxes.back().text.find("Message : InitExec: Fatal error. Cannot initialise memory system.\n\n"
                                   "In file : Exec\\ExecLib, at line : "));
}

TEST_F(Start, OtherThreadsKeepLoggingThroughTheEnd) {
  dir_.MakeDir("logs");
  ExecInit init = Parameters();
  ASSERT_TRUE(InitExec(&init));
  std::atomic<bool> stop{false};
  std::atomic<int> lines{0};
  // Formats and logs in a tight loop, counting each line only after Log returns.
  std::thread worker([&stop, &lines] {
    int i = 0;
    while (!stop.load()) {
      char* text = FormatText("worker %d", i++);
      Log(0, "%s", text);
      ++lines;
    }
  });
  // The worker is under way before the end and goes on after it.
  while (lines.load() == 0) std::this_thread::yield();
  // The worker is mid-loop here, and its FormatText and Log calls must keep working while and
  // after the framework shuts down.
  RemoveExec();
  Log(0, "main after the end");
  int atTheEnd = lines.load();
  while (lines.load() < atTheEnd + 2) std::this_thread::yield();
  // At least two more lines have been counted by now, so the line numbered atTheEnd + 1 was fully
  // logged.
  stop = true;
  worker.join();
  std::string log = dir_.ReadText("logs/Log.txt");
  EXPECT_NE(std::string::npos, log.find("\nmain after the end\n"));
  // Numbering starts at 0 and atTheEnd was read after RemoveExec, so the line numbered atTheEnd +
  // 1 was started only after the end.
  EXPECT_NE(std::string::npos, log.find(FormatText("\nworker %d\n", atTheEnd + 1)));
}

}  // namespace
