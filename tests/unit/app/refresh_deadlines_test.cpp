// The control-refresh task's deadlines against a clock that moves only when
// the test moves it or the task sleeps.
#include "app/refresh_deadlines.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/fakes/fake_clock.h"

namespace {

constexpr uint64_t kStart = 100000000;  // microseconds
constexpr uint32_t kPeriod = 20000;

class RefreshDeadlinesTest : public testing::Test {
 protected:
  void SetUp() override { SetNow(kStart); }
  // The fake counter runs at 10 MHz: ten counts a microsecond.
  void SetNow(uint64_t micros) { clock_.counter = micros * 10; }
  uint64_t Now() const { return clock_.counter.load() / 10; }
  void Wait(uint64_t micros) { SetNow(Now() + micros); }

  // Passes of the task's loop until `steps` steps have run; `work(k)` is how
  // long step k keeps the task busy before it goes to sleep again.
  std::vector<uint64_t> Run(size_t steps, uint32_t period, uint64_t (*work)(size_t)) {
    std::vector<uint64_t> at;
    for (int pass = 0; pass < 100000 && at.size() < steps; ++pass) {
      if (deadlines_.StepDue(period)) {
        at.push_back(Now());
        Wait(work(at.size() - 1));
      }
      deadlines_.SleepUntilNext();
    }
    return at;
  }

  fakes::FakeClock clock_;
  RefreshDeadlines deadlines_;
};

TEST_F(RefreshDeadlinesTest, StepsFallOnStartPlusWholePeriodsWhateverTheyTake) {
  deadlines_.Start(kPeriod);
  // Up to most of a period of work per step: a rule that measured from the
  // previous step would fall behind by all of it.
  const std::vector<uint64_t> at = Run(3000, kPeriod, [](size_t k) -> uint64_t { return (k * 7919) % 19000; });
  ASSERT_EQ(at.size(), 3000u);
  for (size_t k = 0; k < at.size(); ++k) ASSERT_EQ(at[k], kStart + (k + 1) * kPeriod) << k;
}

TEST_F(RefreshDeadlinesTest, ALateWakeUpStepsOnceAndKeepsTheGrid) {
  deadlines_.Start(kPeriod);
  SetNow(kStart + kPeriod);
  ASSERT_TRUE(deadlines_.StepDue(kPeriod));
  // The task was held up for three and a half periods.
  SetNow(kStart + 4 * kPeriod + kPeriod / 2);
  EXPECT_TRUE(deadlines_.StepDue(kPeriod));
  EXPECT_FALSE(deadlines_.StepDue(kPeriod));  // no catch-up burst
  EXPECT_EQ(deadlines_.Next(), kStart + 5 * kPeriod);
  const std::vector<uint64_t> at = Run(2, kPeriod, [](size_t) -> uint64_t { return 0; });
  EXPECT_EQ(at, (std::vector<uint64_t>{kStart + 5 * kPeriod, kStart + 6 * kPeriod}));
}

TEST_F(RefreshDeadlinesTest, APeriodChangeTakesEffectAtTheNextDeadline) {
  deadlines_.Start(kPeriod);
  ASSERT_EQ(Run(1, kPeriod, [](size_t) -> uint64_t { return 0; }).front(), kStart + kPeriod);
  // The rate changes to 100 Hz while the task waits for its next deadline,
  // which stays where it was.
  const std::vector<uint64_t> at = Run(3, 10000, [](size_t) -> uint64_t { return 0; });
  EXPECT_EQ(at, (std::vector<uint64_t>{kStart + 2 * kPeriod, kStart + 2 * kPeriod + 10000,
                                       kStart + 2 * kPeriod + 20000}));
}

TEST_F(RefreshDeadlinesTest, ALongPeriodIsSleptInBoundedPieces) {
  deadlines_.Start(1000000);
  deadlines_.SleepUntilNext();
  EXPECT_EQ(Now(), kStart + kLongestRefreshSleepMicros);
  EXPECT_FALSE(deadlines_.StepDue(1000000));
  const std::vector<uint64_t> at = Run(1, 1000000, [](size_t) -> uint64_t { return 0; });
  EXPECT_EQ(at, std::vector<uint64_t>{kStart + 1000000});
}

}  // namespace
