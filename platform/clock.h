// The clocks: a high-resolution performance counter with its frequency, a
// millisecond multimedia timer and the processor's time-stamp counter.
//
// The framework's time base reads them on every call from every thread, so an
// implementation must be safe to call concurrently. Tests install their own
// clock with SetClockForTest.
#pragma once

#include <cstdint>

namespace plat {

class Clock {
 public:
  virtual ~Clock() = default;
  // Counts per second of the performance counter; false (and 0) when the
  // machine has none.
  virtual bool PerformanceFrequency(uint64_t* frequency) = 0;
  // The current performance counter; false when the machine has none.
  virtual bool PerformanceCounter(uint64_t* value) = 0;
  // Milliseconds since an arbitrary origin. This implementation counts on 64
  // bits, so it does not wrap after 49.7 days as a 32-bit timer would.
  virtual uint64_t MultimediaMillis() = 0;
  // The processor's time-stamp counter, read after a serialising
  // instruction; 0 where the processor has none.
  virtual uint64_t TimeStampCounter() = 0;
  // Suspends the calling thread until the performance counter has reached
  // `counter`; returns at once when it has already. A deadline on the counter
  // itself, so that a loop that waits for its next deadline never adds up
  // the time its own work takes.
  virtual void SleepUntilCounter(uint64_t counter) = 0;
};

// The clock in use: the system's, unless a test installed another.
Clock& GetClock();

// For tests: installs a clock (null restores the system's). The clock must
// live until it is replaced.
void SetClockForTest(Clock* clock);

// Asks for a 1 ms multimedia timer resolution until the matching end. On
// Linux the monotonic clock always has it, so both do nothing; on Windows
// they ask the system's timer for it.
void BeginTimerPeriod(uint32_t ms);
void EndTimerPeriod(uint32_t ms);

}  // namespace plat
