#include "platform/clock.h"
#include "platform/replaceable.h"

#include <errno.h>
#include <time.h>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace plat {

namespace {

uint64_t MonotonicNanos() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// The performance counter is the monotonic clock in nanoseconds; it never
// goes backwards and is shared by all threads.
class SystemClock final : public Clock {
 public:
  bool PerformanceFrequency(uint64_t* frequency) override {
    *frequency = 1000000000ull;
    return true;
  }
  bool PerformanceCounter(uint64_t* value) override {
    *value = MonotonicNanos();
    return true;
  }
  uint64_t MultimediaMillis() override { return MonotonicNanos() / 1000000ull; }
  uint64_t TimeStampCounter() override {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    __cpuid(0, a, b, c, d);
    return __rdtsc();
#else
    return 0;
#endif
  }
  void SleepUntilCounter(uint64_t counter) override {
    timespec until;
    until.tv_sec = static_cast<time_t>(counter / 1000000000ull);
    until.tv_nsec = static_cast<long>(counter % 1000000000ull);
    // A signal handled meanwhile only interrupts the wait: it goes on to the
    // same deadline.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
};

SystemClock g_system_clock;
Replaceable<Clock> g_installed;

}  // namespace

Clock& GetClock() { return g_installed.Get(g_system_clock); }

void SetClockForTest(Clock* clock) { g_installed.Set(clock); }

void BeginTimerPeriod(uint32_t) {}
void EndTimerPeriod(uint32_t) {}

}  // namespace plat
