// The task and clock parts of the framework's start and end, in a process of
// their own (the framework starts once per process).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Exec/exec_base.h"
#include "Exec/exec_init.h"
#include "Exec/log.h"
#include "Exec/semaphore.h"
#include "Exec/time_base.h"
#include "platform/named_mutex.h"
#include "tests/support/temp_dir.h"

namespace {

// Made by a static initialiser, before the framework starts, as the
// application's device semaphores are.
Semaphore g_console;
const bool g_console_ready = (InitSemaphore(&g_console, "Console"), true);

std::vector<const Node*> Members(const List& list) {
  std::vector<const Node*> out;
  for (Node* n = FirstNode(&list); n->successor != nullptr; n = n->successor) out.push_back(n);
  return out;
}

std::vector<const Node*> MembersBackwards(const List& list) {
  std::vector<const Node*> out;
  for (Node* n = LastNode(&list); n->predecessor != nullptr; n = n->predecessor) out.insert(out.begin(), n);
  return out;
}

std::vector<std::string> MutexNames(const List& list) {
  std::vector<std::string> out;
  for (const Node* n : Members(list)) {
    out.emplace_back(plat::MutexName(static_cast<const Semaphore*>(n)->mutex.load()));
  }
  return out;
}

std::atomic<long> g_logged{0};
void CountLog(const char*) { ++g_logged; }

TEST(ExecStart, TasksSemaphoresAndClockFromStartToEnd) {
  ASSERT_TRUE(g_console_ready);
  EXPECT_STREQ(plat::MutexName(g_console.mutex.load()), "Console");

  testsupport::TempDir dir;
  testsupport::ScopedCurrentDir cd(dir.path());
  ExecInit init{};
  init.memoryFlags = 2;
  init.hostMemory = 1;
  std::strcpy(init.rootDirectory, "C:\\Tools\\");
  std::strcpy(init.logDirectory, "logs\\");
  ASSERT_TRUE(InitExec(&init));

  ExecBase& base = GetExecBase();
  EXPECT_STREQ(base.instancePrefix, "3954af9c");
  EXPECT_EQ(MutexNames(base.semaphores),
            (std::vector<std::string>{"3954af9cMemory manager", "3954af9cTasks", "3954af9cDisplay", ""}));
  EXPECT_EQ(Members(base.semaphores),
            (std::vector<const Node*>{&base.memoryManager, &base.tasksSemaphore, &base.displaySemaphore,
                                      &base.unnamedSemaphore}));
  Semaphore console{};
  InitSemaphore(&console, "Console");
  EXPECT_STREQ(plat::MutexName(console.mutex.load()), "3954af9cConsole");
  DeleteSemaphore(&console);

  EXPECT_EQ(base.currentTask, &base.systemBase);
  EXPECT_TRUE(HighResolutionClock());
  TimeBase* tb = FrameworkTimeBase();
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(tb->param[kTimeUnitsPerSecond].load(), 10000u);
  EXPECT_EQ(tb->param[kTimeCalibrationMode].load(), 2u);

  // Other threads go on reading the clock and logging through the end.
  base.logHook = CountLog;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      uint64_t previous = 0;
      while (!stop.load()) {
        uint64_t now = GetTimeMicros();
        // The same clock throughout; the fallback only counts whole
        // milliseconds where the time base counted 0.1 ms.
        EXPECT_GE(now + 1000, previous);
        previous = now;
        Log(0, "tick %llu", static_cast<unsigned long long>(now));
      }
    });
  }
  while (g_logged.load() < 100) std::this_thread::yield();
  RemoveExec();
  long at_end = g_logged.load();
  while (g_logged.load() < at_end + 100) std::this_thread::yield();
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_FALSE(HighResolutionClock());
  EXPECT_EQ(FrameworkTimeBase(), nullptr);
  EXPECT_EQ(base.systemBase.state, kTaskRemoved);
  EXPECT_EQ(base.tasksSemaphore.type, kNodeReleased);
  EXPECT_EQ(base.unnamedSemaphore.type, kNodeReleased);

  // Deleting the semaphore made before the start leaves the list as it is.
  std::vector<const Node*> before = Members(base.semaphores);
  DeleteSemaphore(&g_console);
  EXPECT_EQ(g_console.type, kNodeReleased);
  EXPECT_EQ(Members(base.semaphores), before);
  EXPECT_EQ(MembersBackwards(base.semaphores), before);
  base.logHook = nullptr;
}

}  // namespace
