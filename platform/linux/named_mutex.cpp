#include "platform/named_mutex.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/c_heap.h"
#include "platform/common/named_mutexes.h"

// Under ThreadSanitizer, pthread_mutex_clocklock is not intercepted by the
// runtime this compiler ships, and a lock announced by hand cannot tell it
// that a dead owner's lock was taken over (it then reports a double lock).
// That build waits by polling pthread_mutex_trylock, which it intercepts
// with the take-over, against the same monotonic deadline.
#if defined(__SANITIZE_THREAD__)
#define QV_POLLED_TIMED_LOCK 1
#else
#define QV_POLLED_TIMED_LOCK 0
#endif

namespace plat {

// Mutex objects and their names live on the C heap: they last as long as the
// process, longer than the framework's pools.
struct MutexObject {
  CHeapString name;
  pthread_mutex_t lock;
  // The owner is tracked here as well, so that a release by another thread is
  // refused before it reaches pthread (and the thread checkers, which treat
  // such a release as a bug even though pthread refuses it cleanly).
  std::atomic<uint64_t> owner{0};
  uint32_t depth = 0;  // only the owner reads or writes it
};

namespace {

// A token per thread that is never reused, unlike thread ids.
uint64_t ThreadToken() {
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t token = next.fetch_add(1);
  return token;
}

void TakeOwnership(MutexObject* m, bool fresh) {
  uint64_t self = ThreadToken();
  if (!fresh && m->owner.load(std::memory_order_relaxed) == self) {
    ++m->depth;
  } else {
    m->owner.store(self, std::memory_order_relaxed);
    m->depth = 1;
  }
}

}  // namespace

const int kOpenRefusedError = EACCES;

MutexObject* NewSystemMutex(const char* name, int* error) {
  auto* m = NewOnCHeap<MutexObject>();
  if (m == nullptr) {
    if (error != nullptr) *error = ENOMEM;
    return nullptr;
  }
  m->name = name;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&m->lock, &attr);
  pthread_mutexattr_destroy(&attr);
  return m;
}

LockResult LockMutex(MutexObject* m, uint32_t timeout_ms, int* error) {
  if (error != nullptr) *error = 0;
  if (m == nullptr) {
    if (error != nullptr) *error = EINVAL;
    return LockResult::failed;
  }
  // A first look without waiting; the thread checkers see this call.
  int rc = pthread_mutex_trylock(&m->lock);
  if (rc == EBUSY && timeout_ms > 0) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
#if QV_POLLED_TIMED_LOCK
    for (;;) {
      timespec pause{0, 1000000L};
      nanosleep(&pause, nullptr);
      rc = pthread_mutex_trylock(&m->lock);
      if (rc != EBUSY) break;
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) break;
    }
#else
    rc = pthread_mutex_clocklock(&m->lock, CLOCK_MONOTONIC, &deadline);
#endif
  }
  switch (rc) {
    case 0:
      TakeOwnership(m, false);
      return LockResult::acquired;
    case EOWNERDEAD:
      // The owner ended while holding it: the state it guarded is taken
      // over as it stands, and the lock becomes usable again.
      pthread_mutex_consistent(&m->lock);
      TakeOwnership(m, true);
      return LockResult::abandoned;
    case EBUSY:
    case ETIMEDOUT:
      return LockResult::timeout;
    default:
      if (error != nullptr) *error = rc;
      return LockResult::failed;
  }
}

bool UnlockMutex(MutexObject* m) {
  if (m == nullptr) return false;
  if (m->owner.load(std::memory_order_relaxed) != ThreadToken()) return false;
  if (--m->depth == 0) m->owner.store(0, std::memory_order_relaxed);
  return pthread_mutex_unlock(&m->lock) == 0;
}

const char* MutexName(const MutexObject* m) { return m == nullptr ? "" : m->name.c_str(); }

}  // namespace plat
