#include "platform/named_mutex.h"

#include <windows.h>

#include "platform/c_heap.h"
#include "platform/common/named_mutexes.h"

namespace plat {

// The system's mutexes are recursive, refuse a release by a thread that does
// not own them and report an owner that ended holding them: each name of the
// registry stands for one unnamed system mutex, kept in-process (a system
// name would be shared with every other program). Mutex objects and their
// names live on the C heap: they last as long as the process, longer than the
// framework's pools.
struct MutexObject {
  CHeapString name;
  HANDLE lock = nullptr;
};

const int kOpenRefusedError = ERROR_ACCESS_DENIED;

MutexObject* NewSystemMutex(const char* name, int* error) {
  HANDLE lock = CreateMutexW(nullptr, FALSE, nullptr);
  if (lock == nullptr) {
    if (error != nullptr) *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  auto* m = NewOnCHeap<MutexObject>();
  if (m == nullptr) {
    CloseHandle(lock);
    if (error != nullptr) *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  m->name = name;
  m->lock = lock;
  return m;
}

LockResult LockMutex(MutexObject* m, uint32_t timeout_ms, int* error) {
  if (error != nullptr) *error = 0;
  if (m == nullptr) {
    if (error != nullptr) *error = ERROR_INVALID_HANDLE;
    return LockResult::failed;
  }
  // The system measures the time-out on its own monotonic tick.
  switch (WaitForSingleObject(m->lock, timeout_ms)) {
    case WAIT_OBJECT_0:
      return LockResult::acquired;
    case WAIT_ABANDONED:
      // The owner ended while holding it: the caller owns it now and takes
      // the state it guarded over as it stands.
      return LockResult::abandoned;
    case WAIT_TIMEOUT:
      return LockResult::timeout;
    default:
      if (error != nullptr) *error = static_cast<int>(GetLastError());
      return LockResult::failed;
  }
}

bool UnlockMutex(MutexObject* m) { return m != nullptr && ReleaseMutex(m->lock) != FALSE; }

const char* MutexName(const MutexObject* m) { return m == nullptr ? "" : m->name.c_str(); }

}  // namespace plat
