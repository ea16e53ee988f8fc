#include "platform/named_mutex.h"

#include <map>
#include <mutex>

#include "platform/c_heap.h"
#include "platform/common/named_mutexes.h"

namespace plat {

namespace {

struct Registry {
  std::mutex guard;
  std::map<CHeapString, MutexObject*, std::less<>, CHeapAllocator<std::pair<const CHeapString, MutexObject*>>> named;
  int fail_named_opens = 0;
};

// Never destroyed: handles must outlive every static destructor that may
// still use them. Everything it holds stays reachable through it.
Registry& TheRegistry() { return StaticObject<Registry>(); }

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
    MutexObject* m = NewSystemMutex("", error);
    if (m == nullptr) return nullptr;
    UnnamedNode* node = NewOnCHeap<UnnamedNode>(m, g_unnamed);
    if (node != nullptr) g_unnamed = node;
    return m;
  }
  if (r.fail_named_opens > 0) {
    --r.fail_named_opens;
    if (error != nullptr) *error = kOpenRefusedError;
    return nullptr;
  }
  auto it = r.named.find(name);
  if (it != r.named.end()) return it->second;
  MutexObject* m = NewSystemMutex(name, error);
  if (m == nullptr) return nullptr;
  r.named.emplace(name, m);
  return m;
}

bool CloseMutex(MutexObject* m) { return m != nullptr; }

void FailNamedMutexOpensForTest(int count) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.guard);
  r.fail_named_opens = count;
}

}  // namespace plat
