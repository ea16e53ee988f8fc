// A clock whose readings the test sets. Installed for the life of the object.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace fakes {

class FakeClock final : public plat::Clock {
 public:
  FakeClock();
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  // frequency 0: the machine has no performance counter.
  std::atomic<uint64_t> frequency{10000000};
  std::atomic<uint64_t> counter{0};
  std::atomic<uint64_t> millis{0};
  std::atomic<uint64_t> tsc{0};

  bool PerformanceFrequency(uint64_t* value) override;
  bool PerformanceCounter(uint64_t* value) override;
  uint64_t MultimediaMillis() override { return millis.load(); }
  uint64_t TimeStampCounter() override { return tsc.load(); }
  // Time passes at once: the counter moves on to `target` (never back), and
  // the wait is counted.
  void SleepUntilCounter(uint64_t target) override;
  std::atomic<uint64_t> sleeps{0};
};

}  // namespace fakes
