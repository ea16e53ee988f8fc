/*
 * Keeps tasks as prioritised nodes of the framework's lists, each with a platform thread and a
 * recursive critical section allocated from framework memory. InitTasks must run first: it builds
 * the wait, ready and background lists, describes the main thread as the task systemBase and makes
 * the two semaphores. AddTask queues a task into the ready list and starts its thread. RemTask and
 * DeleteBackgroundTask share TakeDown, which unlinks the record and gives its resources back
 * without stopping the thread. RemoveTasks undoes InitTasks, taking each background task down
 * through its list's release callback.
 */
#include "Exec/task.h"

#include <mutex>
#include <new>

#include "Exec/exec_base.h"
#include "Exec/memory.h"
#include "Exec/semaphore.h"
#include "platform/thread.h"

struct CriticalSection {
  std::recursive_mutex lock;
};

namespace {

constexpr size_t kTaskStack = 0x8000;
constexpr int16_t kSystemBasePriority = 128;

// The list's release hook passes 0, so the record is unlinked and taken down but its memory is not
// freed here.
void ReleaseBackgroundTask(Node* node) { DeleteBackgroundTask(static_cast<BackgroundTask*>(node), 0); }

// What removing a task and taking a background task down share.
uint32_t TakeDown(Task* task) {
  Remove(task);
  task->state = kTaskRemoved;
  plat::CloseThread(task->thread);
  task->thread = nullptr;
  DeleteCriticalSection(task->criticalSection);
  task->criticalSection = nullptr;
  // The callback runs last, so it sees the task already unlinked and marked removed, with no
  // thread handle and no critical section.
  return task->exitCallback != nullptr ? task->exitCallback(task) : 0;
}

}  // namespace

CriticalSection* NewCriticalSection() {
  // Zeroed framework memory with the mutex built in place; DeleteCriticalSection undoes both,
  // destructor then FreeMem, so plain delete must never be used on it.
  void* block = AllocMemClear(sizeof(CriticalSection));
  if (block == nullptr) return nullptr;
  return new (block) CriticalSection;
}

void DeleteCriticalSection(CriticalSection* section) {
  if (section == nullptr) return;
  section->~CriticalSection();
  FreeMem(section);
}

bool AddTask(Task* task, TaskEntry entry, int16_t priority) {
  task->state = kTaskNew;
  task->type = kNodeTask;
  task->priority = priority;
  // Queued before the thread starts, so a failed start leaves a kTaskNew node in the ready list
  // with no critical section allocated.
  Enqueue(&GetExecBase().taskReady, task);
  task->entry = entry;
  task->exitCallback = nullptr;
  task->word = 0;
  task->startedTask = 1;

  // The entry runs with a null argument, not the task record, on a 32 KiB stack.
  task->thread = plat::StartThread(entry, nullptr, kTaskStack, nullptr);
  if (task->thread == nullptr) return false;
  plat::SetThreadPriority(task->thread, priority);  // best effort
  task->state = kTaskRunning;
  task->words[0] = task->words[1] = task->words[2] = 0;
  task->criticalSection = NewCriticalSection();
  return true;
}

uint32_t RemTask(Task* task) { return TakeDown(task); }

void Delay(uint32_t milliseconds) { plat::SleepMillis(milliseconds); }

uint32_t BackgroundTaskThread(void* object) {
  auto* b = static_cast<BackgroundTask*>(object);
  // The status is 1 while the function runs and 2 once it returns, so a reader can tell a finished
  // run from one in progress; the middle argument is always 0.
  b->status = 1;
  b->function(b->argument, 0, b->second);
  b->status = 2;
  return 0;
}

void DeleteBackgroundTask(BackgroundTask* object, int release) {
  // TakeDown unlinks the embedded task from its own list; the record itself is then unlinked from
  // the background list.
  TakeDown(&object->task);
  Remove(object);
  if (release != 0) FreeByRule(object);
}

void InitTasks() {
  ExecBase& base = GetExecBase();
  InitNamedList(&base.taskWait, "TaskWait", nullptr, kNodeTask);
  InitNamedList(&base.taskReady, "TaskReady", nullptr, kNodeTask);
  InitNamedList(&base.backgroundTasks, "BackgroundTask", ReleaseBackgroundTask, kNodeTask);

  // The main thread, described as a task; the process keeps its normal
  // priority.
  Task& main = base.systemBase;
  main.name = "System Base";
  main.type = kNodeTask;
  main.thread = plat::CurrentThreadHandle();
  plat::SetThreadPriority(main.thread, kThreadPriorityAboveNormal);  // best effort
  // This is only the node's priority; the thread's own priority was set separately just above.
  main.priority = kSystemBasePriority;
  main.state = kTaskMain;
  main.entry = nullptr;
  main.exitCallback = nullptr;
  main.startedTask = 0;
  main.criticalSection = NewCriticalSection();

  InitSemaphore(&base.tasksSemaphore, "Tasks");
  InitSemaphore(&base.displaySemaphore, "Display");

  base.currentTask = &main;
  base.processorCount = plat::ProcessorCount();
}

void RemoveTasks() {
  ExecBase& base = GetExecBase();
  Task& main = base.systemBase;
  main.state = kTaskRemoved;
  DeleteCriticalSection(main.criticalSection);
  main.criticalSection = nullptr;
  plat::CloseThread(main.thread);
  main.thread = nullptr;

  List& background = base.backgroundTasks;
  while (!IsListEmpty(&background)) {
    Node* first = FirstNode(&background);
    if (background.release != nullptr) {
      background.release(first);
    }
    // A callback that left its node in place must not stop the shutdown.
    if (FirstNode(&background) == first) Remove(first);
  }

  DeleteSemaphore(&base.displaySemaphore);
  DeleteSemaphore(&base.tasksSemaphore);
}
