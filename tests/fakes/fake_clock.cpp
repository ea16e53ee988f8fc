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

}  // namespace fakes
