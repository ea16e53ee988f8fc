#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/c_heap.h"

namespace plat {

// Shared by the handle and the running thread; the last of the two frees it.
// Handles and their states live on the C heap (platform/c_heap.h).
struct ThreadState {
  std::mutex guard;
  std::condition_variable changed;
  pid_t tid = 0;
  bool started = false;
  bool ended = false;
};

struct ThreadObject {
  std::shared_ptr<ThreadState> state;
};

namespace {

std::atomic<bool> g_fail_starts{false};

// Priorities count from the process's own nice value, taken once before any
// thread changes its own: on Linux a thread inherits its creator's nice, and
// a thread's priority must not depend on which thread started it.
int ProcessNice() {
  static const int nice = [] {
    errno = 0;
    int n = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return (n == -1 && errno != 0) ? 0 : n;
  }();
  return nice;
}
std::atomic<size_t> g_last_stack{0};

std::shared_ptr<ThreadState> NewState() { return std::allocate_shared<ThreadState>(CHeapAllocator<ThreadState>()); }

struct StartBlock {
  ThreadEntry entry;
  void* argument;
  std::shared_ptr<ThreadState> state;
};

void* Trampoline(void* raw) {
  StartBlock* start = static_cast<StartBlock*>(raw);
  std::shared_ptr<ThreadState> state = start->state;
  // A new thread starts at normal priority, whatever its creator runs at.
  setpriority(PRIO_PROCESS, 0, ProcessNice());
  {
    std::lock_guard<std::mutex> hold(state->guard);
    state->tid = gettid();
    state->started = true;
  }
  state->changed.notify_all();
  ThreadEntry entry = start->entry;
  void* argument = start->argument;
  DeleteOnCHeap(start);
  entry(argument);
  {
    std::lock_guard<std::mutex> hold(state->guard);
    state->ended = true;
  }
  state->changed.notify_all();
  return nullptr;
}

}  // namespace

ThreadObject* StartThread(ThreadEntry entry, void* argument, size_t stack_bytes, int* error) {
  if (error != nullptr) *error = 0;
  if (entry == nullptr) {
    if (error != nullptr) *error = EINVAL;
    return nullptr;
  }
  if (g_fail_starts.load()) {
    if (error != nullptr) *error = EAGAIN;
    return nullptr;
  }
  ProcessNice();
  size_t stack = std::max(stack_bytes, kMinThreadStack);
  std::shared_ptr<ThreadState> state = NewState();
  auto* start = NewOnCHeap<StartBlock>(entry, argument, state);
  if (start == nullptr) {
    if (error != nullptr) *error = ENOMEM;
    return nullptr;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  // Nobody joins: the handle waits through WaitThread instead, and closing
  // the handle must leave the thread running without leaking it.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  int rc = pthread_create(&id, &attr, Trampoline, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    DeleteOnCHeap(start);
    if (error != nullptr) *error = rc;
    return nullptr;
  }
  g_last_stack.store(stack);
  // The kernel thread id is needed to set the priority; it is known once the
  // thread runs.
  std::unique_lock<std::mutex> hold(state->guard);
  state->changed.wait(hold, [&] { return state->started; });
  return NewOnCHeap<ThreadObject>(state);
}

ThreadObject* CurrentThreadHandle() {
  ProcessNice();
  std::shared_ptr<ThreadState> state = NewState();
  state->tid = gettid();
  state->started = true;
  return NewOnCHeap<ThreadObject>(state);
}

bool SetThreadPriority(ThreadObject* thread, int priority) {
  if (thread == nullptr) return false;
  // A priority step is one nice step from the process's own nice.
  int nice = std::clamp(ProcessNice() - std::clamp(priority, -15, 15), -20, 19);
  std::lock_guard<std::mutex> hold(thread->state->guard);
  // An ended thread's id may already belong to another thread.
  if (thread->state->ended) return false;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(thread->state->tid), nice) == 0;
}

bool WaitThread(ThreadObject* thread, uint32_t timeout_ms) {
  if (thread == nullptr) return false;
  std::unique_lock<std::mutex> hold(thread->state->guard);
  return thread->state->changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                         [&] { return thread->state->ended; });
}

bool CloseThread(ThreadObject* thread) {
  if (thread == nullptr) return false;
  DeleteOnCHeap(thread);
  return true;
}

void SleepMillis(uint32_t ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

uint32_t ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1u : static_cast<uint32_t>(n);
}

void FailThreadStartsForTest(bool fail) { g_fail_starts.store(fail); }

size_t LastThreadStackForTest() { return g_last_stack.load(); }

}  // namespace plat
