/*
 * Keeps the control-refresh deadlines on a microsecond clock taken from the performance counter,
 * or from the multimedia millisecond clock when the counter gives no frequency.
 */
#include "app/refresh_deadlines.h"

#include "Exec/time_base.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

constexpr uint64_t kMicrosPerSecond = 1000000;

// A period of 0 would never move the deadline on.
uint64_t AtLeastOne(uint32_t period_us) { return period_us != 0 ? period_us : 1; }

}  // namespace

uint64_t RefreshClockMicros() {
  plat::Clock& clock = plat::GetClock();
  uint64_t frequency = 0;
  uint64_t counter = 0;
  if (clock.PerformanceFrequency(&frequency) && frequency != 0 && clock.PerformanceCounter(&counter)) {
    return MulDivFloor(counter, kMicrosPerSecond, frequency);
  }
  return clock.MultimediaMillis() * 1000;
}

void RefreshDeadlines::Start(uint32_t period_us) { next_ = RefreshClockMicros() + AtLeastOne(period_us); }

bool RefreshDeadlines::StepDue(uint32_t period_us) {
  const uint64_t now = RefreshClockMicros();
  if (now < next_) return false;
  const uint64_t period = AtLeastOne(period_us);
  // The deadlines missed while late are skipped, not made up for.
  next_ += period * ((now - next_) / period + 1);
  return true;
}

void RefreshDeadlines::SleepUntilNext() const {
  const uint64_t now = RefreshClockMicros();
  if (now >= next_) return;
  // Example: a deadline 250 ms off gives a 100 ms sleep.
  const uint64_t until = next_ - now > kLongestRefreshSleepMicros ? now + kLongestRefreshSleepMicros : next_;
  plat::Clock& clock = plat::GetClock();
  uint64_t frequency = 0;
  if (clock.PerformanceFrequency(&frequency) && frequency != 0) {
    // The first counter value whose microseconds have reached the deadline.
    uint64_t counter = MulDivFloor(until, frequency, kMicrosPerSecond);
    // Flooring can land just before the deadline, so the counter is rounded up and the wake-up is
    // never early.
    if (MulDivFloor(counter, kMicrosPerSecond, frequency) < until) ++counter;
    clock.SleepUntilCounter(counter);
    return;
  }
  // Whole milliseconds, rounded up: 1500 µs sleeps 2 ms.
  plat::SleepMillis(static_cast<uint32_t>((until - now + 999) / 1000));
}
