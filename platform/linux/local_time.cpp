#include "platform/local_time.h"

#include <atomic>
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

std::atomic<LocalClock*> g_override{nullptr};

}  // namespace

LocalClock& GetLocalClock() {
  static SystemLocalClock real;
  LocalClock* c = g_override.load(std::memory_order_acquire);
  return c != nullptr ? *c : real;
}

void SetLocalClockForTest(LocalClock* clock) { g_override.store(clock, std::memory_order_release); }

}  // namespace plat
