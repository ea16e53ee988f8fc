// A static object that uses the framework before main runs.
#include "Exec/exec_base.h"
#include "Exec/lists.h"
#include "Exec/memory.h"

namespace {

List g_early;

struct EarlyUser {
  EarlyUser() {
    InitNamedList(&g_early, "Early", nullptr, 0);
    block = AllocByRule(16);
  }
  void* block;
};

EarlyUser g_user;

}  // namespace

void* EarlyBlock() { return g_user.block; }
