// Run without DISPLAY and WAYLAND_DISPLAY and under a time-out: a failure
// check must answer at once when nobody can see a box.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Exec/exec_base.h"
#include "Exec/exec_init.h"
#include "Exec/log.h"
#include "Exec/memory_hooks.h"
#include "tests/support/temp_dir.h"

namespace {

std::atomic<int> g_allocations{0};
void CountAllocation(void*) { ++g_allocations; }

// First in this process, so that the box, the debugger output and the log
// file are all used here for the first time: a report must work when no
// memory can be had, so it takes none, not even once.
TEST(AssertNoDisplay, AReportTakesNoMemory) {
  testsupport::TempDir dir;
  dir.MakeDir("logs");
  ExecInit init{};
  init.logMode = 2;
  (dir.path() + "\\logs\\").copy(init.logDirectory, sizeof init.logDirectory - 1);
  ExecBase& base = GetExecBase();
  base.logMode = 2;
  LogInit(&init);
  base.logLevel = 0;

  SetAllocationHookForTest(CountAllocation);
  FailCheck("Exec\\Memory", 3, "out of memory");
  Log(0, "%s %d", "a line", 2);
  SetAllocationHookForTest(nullptr);

  EXPECT_EQ(0, g_allocations.load());
  std::string log = dir.Read("logs/Log.txt");
  EXPECT_NE(std::string::npos, log.find("\nout of memory\na line 2\n")) << log;
  base.logMode = 0;
}

TEST(AssertNoDisplay, ReturnsCancelAtOnce) {
  EXPECT_FALSE(AssertBox("Exec\\ExecLib", 1, "FALSE", "no display"));
  FailCheck("Exec\\ExecLib", 2, "no display either");
}

}  // namespace
