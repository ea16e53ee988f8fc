// Tasks: named, prioritised records of the framework's task lists, each
// backed by a thread.
//
// The task lists and the semaphore list are changed only during start-up and
// shutdown, on the main thread, without a lock. Started tasks are never
// stopped by the framework.
#pragma once

#include <cstdint>

#include "Exec/lists.h"

namespace plat {
struct ThreadObject;
}

// The thread function: called once with a NULL argument.
using TaskEntry = uint32_t (*)(void* argument);

struct Task;
// Called when the task is removed; its result is RemTask's.
using TaskExitCallback = uint32_t (*)(Task* task);

// A critical section allocated for a task (recursive, never contended by the
// framework itself).
struct CriticalSection;

enum TaskState : uint8_t {
  kTaskNew = 0,
  kTaskRunning = 1,
  kTaskMain = 2,  // the main thread's task
  kTaskRemoved = 5,
};

// Thread priorities in the usual steps.
constexpr int16_t kThreadPriorityNormal = 0;
constexpr int16_t kThreadPriorityAboveNormal = 1;
constexpr int16_t kThreadPriorityHighest = 2;

struct Task : Node {  // name set by the caller, type 5, priority (also the thread's)
  uint8_t state;
  uint16_t word;
  plat::ThreadObject* thread;
  uint32_t words[3];
  TaskEntry entry;
  TaskExitCallback exitCallback;
  CriticalSection* criticalSection;
  uint32_t startedTask;  // 1 for a task started by AddTask, 0 for the main thread's
};

// A background task: a function run on a thread of its own with the status
// 1 while it runs and 2 once it has returned. No code of this program makes
// one; the framework only knows how to take one down.
using BackgroundFunction = void (*)(void* argument, uint32_t zero, void* second);
struct BackgroundTask : Node {
  BackgroundFunction function;
  uint32_t status;
  void* argument;
  uint32_t spare;
  void* second;
  Task task;
};

// Starts a task whose name the caller has set: enqueued into "TaskReady" by
// priority, its thread started with `entry`, the priority applied. False when
// no thread can be started (the task then stays in "TaskReady" as new).
bool AddTask(Task* task, TaskEntry entry, int16_t priority);
// Unlinks the task, marks it removed, gives its thread handle back, releases
// its critical section and returns its exit callback's result (0 without
// one). The thread is not stopped.
uint32_t RemTask(Task* task);
// A critical section allocated zeroed and initialised; NULL without memory.
CriticalSection* NewCriticalSection();
void DeleteCriticalSection(CriticalSection* section);
// Sleeps for at least `milliseconds`.
void Delay(uint32_t milliseconds);

// The thread function of a background task (its argument: the record).
uint32_t BackgroundTaskThread(void* object);
// Takes a background task down; with `release` not 0 it also frees the record.
void DeleteBackgroundTask(BackgroundTask* object, int release);

// The task start-up and shutdown, called by InitExec and RemoveExec.
void InitTasks();
void RemoveTasks();
