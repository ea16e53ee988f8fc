// When the control-refresh task steps: on absolute deadlines of the monotonic
// clock. Step k is due at start + k x period, so the time a step takes and the
// lateness of a wake-up never add up over the run; a pass that comes late
// steps once and the next deadline is the next one still ahead, never a burst
// of steps to catch up.
#pragma once

#include <cstdint>

// The longest the task sleeps in one go, so that it sees a stop request and
// runs its battery step at least this often whatever the period.
constexpr uint64_t kLongestRefreshSleepMicros = 100000;

class RefreshDeadlines {
 public:
  // The first step falls one period from now.
  void Start(uint32_t period_us);
  // True when the step is due now. The deadline then moves on by
  // `period_us`, the period as it stands at this deadline (a change takes
  // effect from here), to the first deadline still ahead.
  bool StepDue(uint32_t period_us);
  // Sleeps until the next deadline, or for kLongestRefreshSleepMicros when
  // that is further off.
  void SleepUntilNext() const;
  // The next deadline, in microseconds of the monotonic clock.
  uint64_t Next() const { return next_; }

 private:
  uint64_t next_ = 0;
};

// Microseconds of the monotonic clock the deadlines are kept on.
uint64_t RefreshClockMicros();
