#include "platform/named_mutex.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "platform/c_heap.h"

namespace plat {

// The system's mutexes are recursive, refuse a release by a thread that does
// not own them and report an owner that ended holding them: each name of the
// registry stands for one unnamed system mutex, kept in-process (a system
// name would be shared with every other program). Mutex objects, their names
// and the registry live on the C heap: they last as long as the process,
// longer than the framework's pools.
struct MutexObject {
  CHeapString name;
  HANDLE lock = nullptr;
};

namespace {

struct Registry {
  std::mutex guard;
  std::map<CHeapString, MutexObject*, std::less<>, CHeapAllocator<std::pair<const CHeapString, MutexObject*>>> named;
  int fail_named_opens = 0;
};

// Never destroyed: handles must outlive every static destructor that may
// still use them. Everything it holds stays reachable through it.
Registry& TheRegistry() { return StaticObject<Registry>(); }

MutexObject* NewMutex(const char* name, int* error) {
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

// Unnamed locks are kept in a chain so that they stay reachable for leak
// checkers; they are never freed either.
struct UnnamedNode {
  MutexObject* mutex;
  UnnamedNode* next;
};
UnnamedNode* g_unnamed = nullptr;

}  // namespace

MutexObject* OpenNamedMutex(const char* name, int* error) {
  if (error != nullptr) *error = 0;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.guard);
  if (name == nullptr || *name == '\0') {
    MutexObject* m = NewMutex("", error);
    if (m == nullptr) return nullptr;
    UnnamedNode* node = NewOnCHeap<UnnamedNode>(m, g_unnamed);
    if (node != nullptr) g_unnamed = node;
    return m;
  }
  if (r.fail_named_opens > 0) {
    --r.fail_named_opens;
    if (error != nullptr) *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto it = r.named.find(name);
  if (it != r.named.end()) return it->second;
  MutexObject* m = NewMutex(name, error);
  if (m == nullptr) return nullptr;
  r.named.emplace(name, m);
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

bool CloseMutex(MutexObject* m) { return m != nullptr; }

const char* MutexName(const MutexObject* m) { return m == nullptr ? "" : m->name.c_str(); }

void FailNamedMutexOpensForTest(int count) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.guard);
  r.fail_named_opens = count;
}

}  // namespace plat
