/*
 * Tests a process-wide clock that turns a counter of known frequency into ticks at a settable
 * rate, and reports microseconds through GetTimeMicros. InitExecClock sets up the framework time
 * base over a fake counter. RemoveExecClock withdraws it, after which GetTimeMicros falls back to
 * a millisecond timer. ReadTimeBase keeps last_counter and last_result, so a reading never goes
 * below the one before it. A calibration mode can move a time base onto the time-stamp counter.
 * MulDivFloor is checked against an exact 128-bit reference, and a stopwatch is built on the same
 * clock.
 */
#include "Exec/time_base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/fakes/fake_clock.h"

namespace {

// Every test starts from a process whose framework clock is not running.
class TimeBaseTest : public ::testing::Test {
 protected:
  // The clock is shared by the whole process, so each test starts with it removed and one test's
  // InitExecClock cannot carry into the next.
  void SetUp() override { RemoveExecClock(); }
};

// The product is formed in 128 bits, so it cannot overflow; every case's quotient still fits back
// into 64 bits.
uint64_t Exact(uint64_t value, uint64_t multiplier, uint64_t divisor) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(value) * multiplier / divisor);
}

TEST(MulDivFloor, MulDivFloorIsExactWithoutOverflow) {
  struct Case {
    uint64_t value, multiplier, divisor;
  };
  // For example, 123456789 * 10000 / 10000000 = 123456.789, which floors to 123456. The first
  // factor of 2^64 - 1 times 10000 shows the inexact steps must not wrap.
  const Case cases[] = {
      {123456789, 10000, 10000000},
      {9223372036854775808ull, 10000, 1000000000},
      {18446744073709551615ull, 1, 3},
      {18446744073709551615ull, 10000, 18446744073709551557ull},  // remainder product overflows
      {999999999999ull, 4000000000ull, 17000000000ull},
      {5, 0, 7},
      {0, 12345, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDivFloor(c.value, c.multiplier, c.divisor), Exact(c.value, c.multiplier, c.divisor))
        << c.value << " * " << c.multiplier << " / " << c.divisor;
  }
  // A zero divisor is expected to give 0 rather than trap.
  EXPECT_EQ(MulDivFloor(5, 5, 0), 0u);
}

// Readings of the framework clock as InitExec sets it up, over a fake counter.
TEST_F(TimeBaseTest, FrameworkClockReadings) {
  struct Case {
    const char* what;
    uint64_t frequency, counter, ticks;
  };
  // The product overflows 64 bits in the last two cases: 2e15 * 1e4 = 2e19 > 2^64 ≈ 1.8e19, while
  // the quotient 2e10 fits. 3 GHz gives 2073600000000000 * 10000 / 3e9 = 6912000000.
  const Case cases[] = {
      {"10 MHz example", 10000000, 123456789, 123456},
      {"1 GHz near 2^63", 1000000000, 9223372036854775807ull, 92233720368547ull},
      {"1 GHz after 23 days", 1000000000, 2000000000000000ull, 20000000000ull},
      {"3 GHz after 8 days", 3000000000ull, 2073600000000000ull, 6912000000ull},
  };
  for (const Case& c : cases) {
    fakes::FakeClock clock;
    clock.frequency = c.frequency;
    InitExecClock();
    ASSERT_TRUE(HighResolutionClock()) << c.what;
    TimeBase* tb = FrameworkTimeBase();
    ASSERT_NE(tb, nullptr) << c.what;
    // The framework clock runs at 10000 units per second, so one tick is 100 µs and GetTimeMicros
    // is ticks * 100.
    EXPECT_EQ(tb->param[kTimeUnitsPerSecond].load(), 10000u);
    EXPECT_EQ(tb->param[kTimeCalibrationMode].load(), 2u);
    clock.counter = c.counter;
    EXPECT_EQ(ReadTimeBase(tb), c.ticks) << c.what;
    EXPECT_EQ(tb->last_result.load(), c.ticks) << c.what;
    EXPECT_EQ(GetTimeMicros(), c.ticks * 100) << c.what;
    // frequency / 10000 counts make exactly one tick; at 10 MHz that is 1000 counts.
    clock.counter = c.counter + c.frequency / 10000;  // one tick later
    EXPECT_EQ(GetTimeMicros(), (c.ticks + 1) * 100) << c.what;
  }
}

// The fake counter defaults to 10 MHz, so 20000 counts give 20 ticks. When the counter drops to
// 9000, the last result and last_counter are kept. 31000 then gives 31, so ticks come from the
// absolute counter and are not added to the earlier reading.
TEST_F(TimeBaseTest, CounterGoingBackwardsIsIgnored) {
  fakes::FakeClock clock;
  InitExecClock();
  TimeBase* tb = FrameworkTimeBase();
  clock.counter = 20000;
  EXPECT_EQ(ReadTimeBase(tb), 20u);
  clock.counter = 9000;
  EXPECT_EQ(ReadTimeBase(tb), 20u);
  EXPECT_EQ(tb->last_counter.load(), 20000u);
  clock.counter = 31000;
  EXPECT_EQ(ReadTimeBase(tb), 31u);
}

// Frequency 0 means no counter. 5e9 ms is past 2^32 ≈ 4.29e9, so the fallback must keep all 64
// bits: 5e9 * 1000 = 5e12 µs.
TEST_F(TimeBaseTest, WithoutCounterTheMultimediaTimerServes) {
  fakes::FakeClock clock;
  clock.frequency = 0;
  clock.millis = 5000000000ull;  // past the 32-bit range of a millisecond timer
  InitExecClock();
  EXPECT_FALSE(HighResolutionClock());
  EXPECT_EQ(FrameworkTimeBase(), nullptr);
  EXPECT_EQ(AllocTimeBase(), kTimeNoCounter);
  EXPECT_EQ(GetTimeMicros(), 5000000000000ull);
}

TEST_F(TimeBaseTest, AfterRemoveTheMultimediaTimerServes) {
  fakes::FakeClock clock;
  InitExecClock();
  TimeBase* tb = FrameworkTimeBase();
  clock.counter = 10000000;
  clock.millis = 7;
  // 10000000 counts at 10 MHz are 1 s, or 1000000 µs. Once the clock is removed, the 7 ms of the
  // millisecond timer give 7000 µs.
  EXPECT_EQ(GetTimeMicros(), 1000000u);
  RemoveExecClock();
  EXPECT_FALSE(HighResolutionClock());
  EXPECT_EQ(FrameworkTimeBase(), nullptr);
  EXPECT_EQ(GetTimeMicros(), 7000u);
  // A reader that still holds the withdrawn time base reads valid memory.
  EXPECT_EQ(ReadTimeBase(tb), 10000u);
}

// Index 7 is out of range for both setters, and the loop checks that no parameter took the value
// 99.
TEST_F(TimeBaseTest, ParametersAndReset) {
  fakes::FakeClock clock;
  InitExecClock();
  TimeBase* tb = FrameworkTimeBase();
  EXPECT_EQ(SetTimeBaseParam(tb, 7, 99), kTimeBadIndex);
  EXPECT_EQ(SetTimeParam(7, 99), kTimeBadIndex);
  for (uint32_t i = 0; i < kTimeParamCount; ++i) EXPECT_NE(tb->param[i].load(), 99u) << i;
  EXPECT_EQ(SetTimeBaseParam(tb, kTimeUnitsPerSecond, 1000), kTimeOk);
  clock.counter = 50000000;  // 5 s
  // At 1000 units per second, 50000000 counts at 10 MHz (5 s) give 5000.
  EXPECT_EQ(ReadTimeBase(tb), 5000u);
  EXPECT_EQ(ResetTimeBase(tb), kTimeOk);
  clock.counter = 70000000;
  // The reset happened at 50000000 counts, so 70000000 gives (20000000 / 10 MHz) * 1000 = 2000.
  // The reset makes the counter's value at that moment the new zero.
  EXPECT_EQ(ReadTimeBase(tb), 2000u);
}

// Calibration is never switched on by the framework; run it by hand.
TEST_F(TimeBaseTest, CalibrationMovesToTheTimeStampCounter) {
  fakes::FakeClock clock;  // 10 MHz
  clock.counter = 1000;
  clock.tsc = 500;
  EXPECT_EQ(InitTimeBase(), kTimeOk);
  EXPECT_EQ(SetTimeParam(kTimeCalibrationDelay, 100), kTimeOk);  // 100 ms
  ASSERT_EQ(AllocTimeBase(), kTimeOk);
  TimeBase* tb = FrameworkTimeBase();
  SetTimeBaseParam(tb, kTimeCalibrationMode, 1);
  SetTimeBaseParam(tb, kTimeUnitsPerSecond, 1000);

  clock.counter = 1000 + 999999;  // just before the calibration end
  clock.tsc = 500 + 299999700;
  // 1000999 counts are 100.0999 ms at 10 MHz, giving 100 ticks. The 100 ms calibration delay has
  // not yet passed, so the counter is still used.
  EXPECT_EQ(ReadTimeBase(tb), 100u);
  EXPECT_EQ(tb->param[kTimeUseTsc].load(), 0u);

  clock.counter = 1000 + 1000000;  // 100 ms later; the TSC has run 300 M counts: 3 GHz
  clock.tsc = 500 + 300000000;
  // After 1000000 counts (100 ms), the TSC has moved 300000000 counts, which gives 3 GHz. The
  // reading is then taken from the raw TSC: 300000500 * 1000 / 3e9 = 100.
  EXPECT_EQ(ReadTimeBase(tb), MulDivFloor(300000500, 1000, 3000000000ull));
  EXPECT_EQ(tb->param[kTimeUseTsc].load(), 1u);
  clock.tsc = 3000000000ull * 7;  // 7 s of TSC time; the counter is no longer read
  EXPECT_EQ(ReadTimeBase(tb), 7000u);
  SetTimeParam(kTimeCalibrationDelay, 2000);
}

// Four threads each take 200000 readings and count every one that is lower than the one before.
// This checks that the kept last_result holds across threads.
TEST_F(TimeBaseTest, RealClockNeverDecreasesAndStopwatchMeasures) {
  InitExecClock();
  ASSERT_TRUE(HighResolutionClock());
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures, t] {
      uint64_t previous = GetTimeMicros();
      for (int i = 0; i < 200000; ++i) {
        uint64_t now = GetTimeMicros();
        if (now < previous) ++failures[t];
        previous = now;
      }
    });
  }
  Stopwatch w;
  StopwatchClear(&w);
  EXPECT_EQ(w.start + w.now + w.elapsed, 0u);
  StopwatchStart(&w);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  uint64_t elapsed = StopwatchElapsed(&w);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  EXPECT_GE(elapsed, 50000u);
  EXPECT_EQ(w.elapsed, elapsed);
  // StopwatchElapsed stores the reading in now and the difference in elapsed, so elapsed equals
  // now - start. After the 50 ms sleep it is at least 50000 µs.
  EXPECT_EQ(w.now - w.start, elapsed);
}

// Readers keep calling GetTimeMicros while the clock is withdrawn and set up again 200 times. The
// test passes if nothing crashes and the clock ends up off.
TEST_F(TimeBaseTest, WithdrawWhileOtherThreadsRead) {
  InitExecClock();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) GetTimeMicros();
    });
  }
  for (int i = 0; i < 200; ++i) {
    RemoveExecClock();
    InitExecClock();
  }
  RemoveExecClock();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(HighResolutionClock());
}

}  // namespace
