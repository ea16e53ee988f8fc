#include "platform/local_time.h"
#include "platform/replaceable.h"
#include "platform/c_heap.h"

#include <windows.h>

namespace plat {
namespace {

class SystemLocalClock final : public LocalClock {
 public:
  LocalTime Now() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  }
};

Replaceable<LocalClock> g_installed;

}  // namespace

LocalClock& GetLocalClock() {
  // Never destroyed (threads may still use it while the process exits),
  // and made without taking memory.
  return g_installed.Get(StaticObject<SystemLocalClock>());
}

void SetLocalClockForTest(LocalClock* clock) { g_installed.Set(clock); }

}  // namespace plat
