#include "Exec/exec_base.h"

namespace {

// Zero before any code runs (constant initialisation), so nothing that runs
// earlier can see it half-built; GetExecBase() completes it once.
constinit ExecBase g_base{};

void InitEmptyList(List* list) {
  InitList(list, "List", nullptr, 0);
}

// The static set-up of the framework state: empty lists named "List", the
// memory, hook, log, prefix and language fields zero, one processor.
bool SetUpExecBase(ExecBase* base) {
  List* lists[] = {&base->anchor,     &base->taskWait,  &base->taskReady, &base->semaphores,
                   &base->memoryFreeList, &base->spareList1, &base->userTime,  &base->userData,
                   &base->languages,  &base->spareList2, &base->backgroundTasks};
  for (List* l : lists) InitEmptyList(l);
  base->processorCount = 1;
  return true;
}

}  // namespace

ExecBase& GetExecBase() {
  // A function-local static is set up exactly once, by the first thread that
  // gets here; the block itself has no destructor work.
  static const bool ready = SetUpExecBase(&g_base);
  (void)ready;
  return g_base;
}
