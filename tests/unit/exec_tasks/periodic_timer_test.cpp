/*
 * Exercises the periodic timer and its correction factor, the platform's one-shot timer events,
 * and the tick-count and time-base readers. The fixture removes the framework clock before each
 * test and stops the timer after it, so each test starts with no time base and leaves no timer
 * running. Callbacks run on the timer's thread and report through atomics or a mutex-guarded
 * script, which the test thread polls with WaitFor. In the correction test the callback moves a
 * fake clock itself, so each run's measured interval is the advance the previous run made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Exec/time_base.h"
#include "platform/timer_event.h"
#include "tests/fakes/fake_clock.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waits up to a generous bound for a condition set by the timer thread.
template <typename Done>
bool WaitFor(Done done, milliseconds bound = milliseconds(10000)) {
  // Polls every millisecond and gives up once the bound has passed, so a stuck timer fails the
  // test instead of hanging it.
  auto end = steady_clock::now() + bound;
  while (!done()) {
    if (steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

class PeriodicTimerTest : public ::testing::Test {
 protected:
  // Removing the framework clock first keeps a time base left by an earlier test out of the
  // timer's measurements.
  void SetUp() override { RemoveExecClock(); }
  // Stopping here ends the timer even when an assertion left the test early, so no callback can
  // touch a Runs or Script that has gone out of scope.
  void TearDown() override { StopPeriodicTimer(); }
};

struct Runs {
  std::atomic<int> count{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> correction_out_of_range{false};
  uint32_t period = 0;
};

void CountRun(void* user_data) {
  Runs* runs = static_cast<Runs*>(user_data);
  runs->inside = true;
  double c = PeriodicTimerCorrection();
  // The factor must lie between 1 and the period in milliseconds; for period 3 that is 1.0 to 3.0.
  if (c < 1.0 || c > runs->period) runs->correction_out_of_range = true;
  // Sleeping makes each run last long enough that StopPeriodicTimer can catch one in progress.
  std::this_thread::sleep_for(milliseconds(1));
  runs->count++;
  runs->inside = false;
}

TEST_F(PeriodicTimerTest, RunsRepeatedlyUntilStoppedAndStopWaitsForARunningCallback) {
  Runs runs;
  runs.period = 3;
  ASSERT_TRUE(StartPeriodicTimer(runs.period, 1, CountRun, &runs));
  ASSERT_TRUE(WaitFor([&] { return runs.count >= 10; }));
  StopPeriodicTimer();
  // StopPeriodicTimer returned only after any run in progress had finished.
  EXPECT_FALSE(runs.inside);
  int stopped_at = runs.count;
  // No run starts after the stop: the count is unchanged 50 ms later.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(runs.count, stopped_at);
  EXPECT_FALSE(runs.correction_out_of_range);
}

TEST_F(PeriodicTimerTest, RefusesAZeroPeriodOrNoCallback) {
  Runs runs;
  EXPECT_FALSE(StartPeriodicTimer(0, 1, CountRun, &runs));
  EXPECT_FALSE(StartPeriodicTimer(5, 1, nullptr, &runs));
}

// With the clock under the test's control, each run's measured interval is
// the clock advance made by the run before it.
struct Script {
  struct Step {
    uint64_t advance_ms;  // clock advance made by this run
    double correction;    // correction factor seen in this run
  };
  std::vector<Step> steps;
  fakes::FakeClock* clock = nullptr;
  std::mutex guard;
  std::vector<double> seen;
  bool done = false;
};

void ScriptedRun(void* user_data) {
  Script* script = static_cast<Script*>(user_data);
  std::lock_guard<std::mutex> hold(script->guard);
  // Runs already under way when the script finished do nothing, so steps is never indexed past its
  // end.
  if (script->done) return;
  size_t run = script->seen.size();
  script->seen.push_back(PeriodicTimerCorrection());
  // This advance is what the next run measures as its interval.
  script->clock->millis += script->steps[run].advance_ms;
  if (script->seen.size() == script->steps.size()) {
    script->done = true;
    StopPeriodicTimer();  // from the callback itself: must not wait for itself
  }
}

TEST_F(PeriodicTimerTest, CorrectionFollowsTheMeasuredIntervalWithinOneToThePeriod) {
  fakes::FakeClock clock;
  clock.frequency = 0;
  clock.millis = 5000;
  Script script;
  script.clock = &clock;
  // Period 10 ms: each run adds (10,000 - measured us) / 100,000.
  script.steps = {
      {1000, 10.0},  // measured 0: +0.1, held at the period
      {0, 1.0},      // measured 1,000,000: -9.9, held at 1
      {0, 1.1},      // measured 0: +0.1
      {15, 1.2},
      {0, 1.15},     // measured 15,000: -0.05
  };
  // Run 4 follows run 3's zero advance, so it measures 0 and reaches 1.1 + 0.1 = 1.2; its 15 ms
  // advance makes run 5 measure 15,000 us and drop to 1.2 - 0.05 = 1.15.
  ASSERT_TRUE(StartPeriodicTimer(10, 1, ScriptedRun, &script));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(script.guard);
    return script.done;
  }));
  StopPeriodicTimer();
  ASSERT_EQ(script.seen.size(), script.steps.size());
  for (size_t i = 0; i < script.steps.size(); ++i) {
    EXPECT_NEAR(script.seen[i], script.steps[i].correction, 1e-9) << "run " << i + 1;
  }
}

TEST(TimerEvent, KillPreventsAnArmedEventAndWaitsForARunningOne) {
  struct Probe {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
  };
  auto slow = [](uint32_t, void* user_data) {
    Probe* p = static_cast<Probe*>(user_data);
    p->started = true;
    std::this_thread::sleep_for(milliseconds(30));
    p->finished = true;
  };
  Probe running;
  uint32_t id = plat::SetTimerEvent(0, 1, slow, &running);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return running.started.load(); }));
  plat::KillTimerEvent(id);  // true while it runs, false once it has ended
  // finished is already true, so the kill waited for the running callback to end.
  EXPECT_TRUE(running.finished);

  Probe armed;
  id = plat::SetTimerEvent(60000, 1, slow, &armed);
  // An armed event is cancelled once: the first kill reports true, the second finds nothing to
  // kill, and the callback never starts.
  EXPECT_TRUE(plat::KillTimerEvent(id));
  EXPECT_FALSE(plat::KillTimerEvent(id));
  EXPECT_FALSE(armed.started);
  // With no callback there is no event, and the id is 0.
  EXPECT_EQ(plat::SetTimerEvent(1, 1, nullptr, nullptr), 0u);
}

TEST_F(PeriodicTimerTest, FurtherClockFormsReadTheFrameworkTimeBaseAndTheTickCount) {
  fakes::FakeClock clock;
  clock.millis = (1ull << 32) + 7;
  // The tick count keeps only the low 32 bits of millis, so 2^32 + 7 reads as 7.
  EXPECT_EQ(ReadTickCount(), 7u);
  EXPECT_EQ(ReadFrameworkTimeBase(), 0u);  // no time base
  clock.counter = 123456789;                // 10 MHz
  InitExecClock();
  // 123,456,789 counts at 10 MHz are 12.3456789 s, which in 0.1 ms units reads as 123,456 with the
  // fraction dropped.
  EXPECT_EQ(ReadFrameworkTimeBase(), 123456u);
  RemoveExecClock();
  ReleaseTimerResolution();
}

}  // namespace
