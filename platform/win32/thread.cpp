#include "platform/thread.h"

#include <windows.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/c_heap.h"

namespace plat {

// A thread handle of the system's own. Handles live on the C heap
// (platform/c_heap.h).
struct ThreadObject {
  HANDLE handle;
};

namespace {

std::atomic<bool> g_fail_starts{false};
std::atomic<size_t> g_last_stack{0};

struct StartBlock {
  ThreadEntry entry;
  void* argument;
};

unsigned __stdcall Trampoline(void* raw) {
  StartBlock* start = static_cast<StartBlock*>(raw);
  ThreadEntry entry = start->entry;
  void* argument = start->argument;
  DeleteOnCHeap(start);
  return entry(argument);
}

// The system's priority levels are the steps themselves: 1 above normal, 2
// highest, 15 time-critical, and their negatives; a step between two levels
// takes the nearer one towards normal.
int PriorityLevel(int priority) {
  if (priority >= 15) return THREAD_PRIORITY_TIME_CRITICAL;
  if (priority <= -15) return THREAD_PRIORITY_IDLE;
  return std::clamp(priority, -2, 2);
}

}  // namespace

ThreadObject* StartThread(ThreadEntry entry, void* argument, size_t stack_bytes, int* error) {
  if (error != nullptr) *error = 0;
  if (entry == nullptr) {
    if (error != nullptr) *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  if (g_fail_starts.load()) {
    if (error != nullptr) *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  const size_t stack = std::max(stack_bytes, kMinThreadStack);
  auto* object = NewOnCHeap<ThreadObject>(nullptr);
  auto* start = NewOnCHeap<StartBlock>(entry, argument);
  if (object == nullptr || start == nullptr) {
    DeleteOnCHeap(object);
    DeleteOnCHeap(start);
    if (error != nullptr) *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // The C library's own start, so that its per-thread state is made and
  // freed; the size is the stack's reservation, as on the program's first
  // system.
  const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack), Trampoline, start,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    const int code = static_cast<int>(GetLastError());
    DeleteOnCHeap(start);
    DeleteOnCHeap(object);
    if (error != nullptr) *error = code != 0 ? code : ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  g_last_stack.store(stack);
  object->handle = reinterpret_cast<HANDLE>(handle);
  return object;
}

ThreadObject* CurrentThreadHandle() {
  HANDLE real = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  auto* object = NewOnCHeap<ThreadObject>(real);
  if (object == nullptr) CloseHandle(real);
  return object;
}

bool SetThreadPriority(ThreadObject* thread, int priority) {
  if (thread == nullptr) return false;
  return ::SetThreadPriority(thread->handle, PriorityLevel(priority)) != FALSE;
}

bool WaitThread(ThreadObject* thread, uint32_t timeout_ms) {
  if (thread == nullptr) return false;
  return WaitForSingleObject(thread->handle, timeout_ms) == WAIT_OBJECT_0;
}

bool CloseThread(ThreadObject* thread) {
  if (thread == nullptr) return false;
  CloseHandle(thread->handle);
  DeleteOnCHeap(thread);
  return true;
}

void SleepMillis(uint32_t ms) {
  // Sleep may end up to a timer tick early: it sleeps again until the
  // performance counter has passed the whole time.
  LARGE_INTEGER frequency, start, now;
  if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&start)) {
    Sleep(ms);
    return;
  }
  const LONGLONG until = start.QuadPart + static_cast<LONGLONG>(ms) * frequency.QuadPart / 1000;
  Sleep(ms);
  while (QueryPerformanceCounter(&now) && now.QuadPart < until) Sleep(1);
}

uint32_t ProcessorCount() {
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n < 1 ? 1u : static_cast<uint32_t>(n);
}

void FailThreadStartsForTest(bool fail) { g_fail_starts.store(fail); }

size_t LastThreadStackForTest() { return g_last_stack.load(); }

}  // namespace plat
