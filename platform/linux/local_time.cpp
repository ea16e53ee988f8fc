#include "platform/local_time.h"
#include "platform/replaceable.h"
#include "platform/c_heap.h"

#include <ctime>

namespace plat {
namespace {

class SystemLocalClock final : public LocalClock {
 public:
  LocalTime Now() override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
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
