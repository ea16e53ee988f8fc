#include "Exec/semaphore.h"

#include <cstdio>

#include "Exec/exec_base.h"
#include "Exec/log.h"
#include "platform/beep.h"
#include "platform/named_mutex.h"

namespace {

constexpr const char* kSourceArea = "Task_PC";
constexpr uint32_t kReportAfterMs = 1000;

plat::MutexObject* MutexOf(Semaphore* s) {
  plat::MutexObject* m = s->mutex.load(std::memory_order_acquire);
  if (m != nullptr) return m;
  plat::MutexObject* fresh = plat::OpenNamedMutex(nullptr, nullptr);
  // Two first users race to give the record its lock: one of them wins and
  // both use the winner's (the loser's stays unused).
  if (s->mutex.compare_exchange_strong(m, fresh, std::memory_order_acq_rel)) return fresh;
  return m;
}

bool InSemaphoreList(const Node* node) {
  List& list = GetExecBase().semaphores;
  for (Node* n = FirstNode(&list); n != nullptr && n->successor != nullptr; n = n->successor) {
    if (n == node) return true;
  }
  return false;
}

void ReportFailedWait(int error) {
  char message[64];
  std::snprintf(message, sizeof message, "ObtainSemaphore: Error code %d", error);
  FailCheck(kSourceArea, __LINE__, message);
}

}  // namespace

void InitSemaphore(Semaphore* semaphore, const char* name) {
  ExecBase& base = GetExecBase();
  semaphore->type = kNodeSemaphore;
  semaphore->name = name;
  AddTail(&base.semaphores, semaphore);

  plat::MutexObject* m = nullptr;
  if (name != nullptr) {
    char mutex_name[256];
    std::snprintf(mutex_name, sizeof mutex_name, "%s%s", base.instancePrefix, name);
    m = plat::OpenNamedMutex(mutex_name, nullptr);
    if (m == nullptr) {
      FailCheck(kSourceArea, __LINE__, "Could not create semaphore");
      m = plat::OpenNamedMutex(nullptr, nullptr);
    }
  } else {
    m = plat::OpenNamedMutex(nullptr, nullptr);
  }
  semaphore->mutex.store(m, std::memory_order_release);
}

void ObtainSemaphore(Semaphore* semaphore) {
  plat::MutexObject* m = MutexOf(semaphore);
  int error = 0;
  plat::LockResult r = plat::LockMutex(m, kReportAfterMs, &error);
  if (r == plat::LockResult::timeout) {
    Log(1, "ObtainSemaphore: Timeout %s", semaphore->name != nullptr ? semaphore->name : "(null)");
    plat::GetBeeper().Beep();
    // Guarded regions must never be entered by two threads at once: the wait
    // goes on after the report.
    do {
      r = plat::LockMutex(m, kReportAfterMs, &error);
    } while (r == plat::LockResult::timeout);
  }
  // An owner that ended while holding the lock leaves it to this caller as
  // an ordinary acquisition.
  if (r == plat::LockResult::failed) ReportFailedWait(error);
}

void ReleaseSemaphore(Semaphore* semaphore) {
  plat::UnlockMutex(semaphore->mutex.load(std::memory_order_acquire));
}

void DeleteSemaphore(Semaphore* semaphore) {
  if (!plat::CloseMutex(semaphore->mutex.load(std::memory_order_acquire))) {
    FailCheck(kSourceArea, __LINE__, "Release semaphore failed");
  }
  semaphore->type = kNodeReleased;
  if (InSemaphoreList(semaphore)) {
    Remove(semaphore);
    semaphore->successor = nullptr;
    semaphore->predecessor = nullptr;
  }
}
