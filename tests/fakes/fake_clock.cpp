/*
 * A clock the test drives through its atomic fields, installed for the object's lifetime.
 */
#include "tests/fakes/fake_clock.h"

namespace fakes {

FakeClock::FakeClock() { plat::SetClockForTest(this); }

FakeClock::~FakeClock() { plat::SetClockForTest(nullptr); }

bool FakeClock::PerformanceFrequency(uint64_t* value) {
  *value = frequency.load();
  return *value != 0;
}

bool FakeClock::PerformanceCounter(uint64_t* value) {
  *value = counter.load();
  return frequency.load() != 0;
}

void FakeClock::SleepUntilCounter(uint64_t target) {
  uint64_t now = counter.load();
  // Raises the counter to target unless another thread has already moved it past; a failed
  // exchange reloads now and retries.
  while (now < target && !counter.compare_exchange_weak(now, target)) {
  }
  sleeps.fetch_add(1);
}

}  // namespace fakes
