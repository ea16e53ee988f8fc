/*
 * Covers the task layer: InitTasks describing the main thread and creating the task lists and
 * semaphores, AddTask starting threads and ordering the ready list by priority, RemTask unlinking
 * a task and returning its exit callback's result, and RemoveTasks taking it all down. The suite
 * calls InitTasks once before its first test, and the teardown test must run last. Task records
 * are static, so they are zero-initialised and stay alive while linked into framework lists. Entry
 * functions report through atomics because they run on the tasks' own threads.
 */
#include "Exec/task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Exec/exec_base.h"
#include "Exec/semaphore.h"
#include "platform/thread.h"

namespace {

std::atomic<int> g_ran{0};
std::atomic<bool> g_stack_ok{false};

// Uses 200 KB of its stack and formats a float, as a real task loop would.
uint32_t StackHungryEntry(void* argument) {
  // volatile keeps the writes and the read of block[1024] from being optimised away, so the 200 KB
  // really is used.
  volatile char block[200 * 1024];
  for (size_t i = 0; i < sizeof block; i += 512) block[i] = static_cast<char>(i);
  char text[64];
  std::snprintf(text, sizeof text, "%f", 1.5);
  g_stack_ok = argument == nullptr && block[1024] == static_cast<char>(1024) && std::strcmp(text, "1.500000") == 0;
  ++g_ran;
  return 0;
}

uint32_t QuickEntry(void*) {
  ++g_ran;
  return 0;
}

std::vector<std::string> Names(const MinList* list) {
  std::vector<std::string> out;
  // Nodes without a name are listed as empty strings.
  for (Node* n = FirstNode(list); n->successor != nullptr; n = n->successor) out.emplace_back(n->name ? n->name : "");
  return out;
}

bool Contains(const MinList* list, const Node* node) {
  for (Node* n = FirstNode(list); n->successor != nullptr; n = n->successor) {
    if (n == node) return true;
  }
  return false;
}

// InitTasks links lists into the Anchor list: once per process.
class TaskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitTasks(); }
};

TEST_F(TaskTest, InitTasksDescribesTheMainThread) {
  ExecBase& base = GetExecBase();
  std::vector<std::string> anchor = Names(&base.anchor);
  EXPECT_EQ(anchor, (std::vector<std::string>{"TaskWait", "TaskReady", "BackgroundTask"}));
  EXPECT_EQ(base.taskReady.kind, kNodeTask);
  EXPECT_EQ(base.backgroundTasks.release != nullptr, true);

  const Task& main = base.systemBase;
  EXPECT_STREQ(main.name, "System Base");
  EXPECT_EQ(main.type, kNodeTask);
  // The main thread's task gets priority 128 and counts as never started by AddTask.
  EXPECT_EQ(main.priority, 128);
  EXPECT_EQ(main.state, kTaskMain);
  EXPECT_NE(main.thread, nullptr);
  EXPECT_NE(main.criticalSection, nullptr);
  EXPECT_EQ(main.startedTask, 0u);
  EXPECT_EQ(base.currentTask, &main);
  EXPECT_EQ(base.processorCount, plat::ProcessorCount());
  EXPECT_STREQ(base.tasksSemaphore.name, "Tasks");
  EXPECT_STREQ(base.displaySemaphore.name, "Display");
  EXPECT_TRUE(Contains(&base.semaphores, &base.tasksSemaphore));
  EXPECT_TRUE(Contains(&base.semaphores, &base.displaySemaphore));
}

TEST_F(TaskTest, AddTaskRunsEntriesInPriorityOrder) {
  static Task low{}, high{};
  low.name = "Low";
  high.name = "High";
  g_ran = 0;
  // Low is added first, so its place after High in the ready list comes from priority, not from
  // the order of adding.
  ASSERT_TRUE(AddTask(&low, QuickEntry, 0));
  ASSERT_TRUE(AddTask(&high, StackHungryEntry, kThreadPriorityHighest));
  ASSERT_TRUE(plat::WaitThread(high.thread, 60000));
  ASSERT_TRUE(plat::WaitThread(low.thread, 60000));
  EXPECT_EQ(g_ran.load(), 2);
  EXPECT_TRUE(g_stack_ok.load());
  // The thread got a stack of at least 256 KB, more than StackHungryEntry's 200 KB block.
  EXPECT_GE(plat::LastThreadStackForTest(), 256u * 1024);

  for (const Task* t : {&low, &high}) {
    // The state stays running after the entry has returned.
    EXPECT_EQ(t->state, kTaskRunning);
    EXPECT_EQ(t->type, kNodeTask);
    EXPECT_EQ(t->startedTask, 1u);
    EXPECT_NE(t->criticalSection, nullptr);
  }
  EXPECT_EQ(high.priority, kThreadPriorityHighest);
  std::vector<std::string> ready = Names(&GetExecBase().taskReady);
  auto at = [&](const char* name) { return std::find(ready.begin(), ready.end(), name) - ready.begin(); };
  EXPECT_LT(at("High"), at("Low"));
  // With no exit callback set, RemTask returns 0.
  EXPECT_EQ(RemTask(&low), 0u);
  EXPECT_EQ(RemTask(&high), 0u);
}

TEST_F(TaskTest, ThreadThatCannotStartLeavesANewTask) {
  static Task t{};
  t.name = "Refused";
  // Thread starts fail while this is set; it is cleared right after the call so that later tests
  // can start threads.
  plat::FailThreadStartsForTest(true);
  EXPECT_FALSE(AddTask(&t, QuickEntry, kThreadPriorityHighest));
  plat::FailThreadStartsForTest(false);
  EXPECT_EQ(t.state, kTaskNew);
  EXPECT_EQ(t.thread, nullptr);
  // The failed task is still linked into the ready list, so RemTask is needed to unlink it.
  EXPECT_TRUE(Contains(&GetExecBase().taskReady, &t));
  RemTask(&t);
}

std::vector<std::string> g_exits;
uint32_t RecordExit(Task* task) {
  g_exits.emplace_back(task->name);
  // 7 differs from the 0 returned without a callback, so RemTask's result shows the callback's
  // value passed through.
  return 7;
}

TEST_F(TaskTest, RemTaskUnlinksAndCallsTheExitCallback) {
  static Task t{};
  t.name = "Leaving";
  ASSERT_TRUE(AddTask(&t, QuickEntry, 0));
  t.exitCallback = RecordExit;
  g_exits.clear();
  EXPECT_EQ(RemTask(&t), 7u);
  EXPECT_EQ(g_exits, std::vector<std::string>{"Leaving"});
  EXPECT_EQ(t.state, kTaskRemoved);
  EXPECT_EQ(t.thread, nullptr);
  EXPECT_EQ(t.criticalSection, nullptr);
  EXPECT_FALSE(Contains(&GetExecBase().taskReady, &t));
}

// Writes *second into *argument only when zero arrives as 0, otherwise -1, so a result of 42 shows
// both pointers and the zero were passed.
void Work(void* argument, uint32_t zero, void* second) {
  *static_cast<int*>(argument) = zero == 0 ? *static_cast<int*>(second) : -1;
}

// Runs last: takes the task start-up down again.
TEST_F(TaskTest, ZRemoveTasksTakesDownMainTaskBackgroundTasksAndSemaphores) {
  ExecBase& base = GetExecBase();
  static BackgroundTask job{};
  int result = 0, input = 42;
  job.name = "Job";
  job.function = Work;
  job.argument = &result;
  job.second = &input;
  job.task.name = "Job task";
  job.task.exitCallback = RecordExit;
  // The job task never goes through AddTask, so it is given its critical section here.
  job.task.criticalSection = NewCriticalSection();
  AddTail(&base.backgroundTasks, &job);
  // Called directly on the test thread; the function has run by the time it returns 0 with status
  // 2.
  EXPECT_EQ(BackgroundTaskThread(&job), 0u);
  EXPECT_EQ(job.status, 2u);
  EXPECT_EQ(result, 42);

  g_exits.clear();
  // Takes down the main task, empties the background list while calling its tasks' exit callbacks,
  // and releases and unlinks the Tasks and Display semaphores.
  RemoveTasks();
  EXPECT_EQ(base.systemBase.state, kTaskRemoved);
  EXPECT_EQ(base.systemBase.criticalSection, nullptr);
  EXPECT_TRUE(IsListEmpty(&base.backgroundTasks));
  EXPECT_EQ(g_exits, std::vector<std::string>{"Job task"});
  EXPECT_EQ(job.task.state, kTaskRemoved);
  EXPECT_EQ(base.tasksSemaphore.type, kNodeReleased);
  EXPECT_EQ(base.displaySemaphore.type, kNodeReleased);
  EXPECT_FALSE(Contains(&base.semaphores, &base.tasksSemaphore));
  EXPECT_FALSE(Contains(&base.semaphores, &base.displaySemaphore));
}

}  // namespace
