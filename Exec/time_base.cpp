#include "Exec/time_base.h"

#include <limits>
#include <mutex>
#include <new>

#include "platform/c_heap.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/timer_event.h"

namespace {

constexpr uint32_t kUnitsPerTick = 100;  // the framework's time base counts 0.1 ms

// The clock state of the process. Written at start-up and by calibration,
// read by every reader.
struct ClockState {
  std::atomic<bool> high_resolution{false};
  std::atomic<uint64_t> frequency{0};
  std::atomic<uint64_t> start_counter{0};
  std::atomic<uint64_t> start_tsc{0};
  std::atomic<uint64_t> calibration_end{0};
  std::atomic<uint64_t> tsc_frequency{0};
  std::atomic<uint64_t> tsc_trust_end{0};
  std::atomic<uint32_t> defaults[kTimeParamCount] = {0, 2000, 2000, 1000, 1, 4, 1};
  std::atomic<TimeBase*> framework{nullptr};
};

// Plain static storage without a destructor, so that threads still reading
// the clock during static destruction find it intact.
ClockState& State() { return plat::StaticObject<ClockState>(); }

// Time bases withdrawn while other threads may still read them. They stay
// reachable here until the process ends.
std::atomic<TimeBase*> g_retired{nullptr};

void Retire(TimeBase* tb) {
  if (tb == nullptr) return;
  tb->retired_next = g_retired.load();
  while (!g_retired.compare_exchange_weak(tb->retired_next, tb)) {
  }
}

uint64_t ReadCounter() {
  uint64_t value = 0;
  plat::GetClock().PerformanceCounter(&value);
  return value;
}

void UpdateCalibrationEnd() {
  ClockState& s = State();
  s.calibration_end.store(s.start_counter.load() +
                          MulDivFloor(s.defaults[kTimeCalibrationDelay].load(), s.frequency.load(), 1000));
}

// Result in units of a counter reading measured from a base; a reading
// before its base counts as 0.
uint64_t Elapsed(uint64_t reading, uint64_t base, uint32_t units, uint64_t frequency) {
  return reading <= base ? 0 : MulDivFloor(reading - base, units, frequency);
}

// The periodic callback's state. The timer callback and the start and stop
// entries change it under the lock; the user callback runs outside it.
struct PeriodicTimer {
  std::mutex guard;
  uint32_t period_ms = 0;  // 0: no period set
  uint32_t resolution_ms = 0;
  bool stop = false;
  uint32_t armed_event = 0;   // the event due next
  uint32_t firing_event = 0;  // the event whose callback ran last
  double correction = 0;
  uint64_t last_run = 0;  // microseconds
  PeriodicCallback callback = nullptr;
};

PeriodicTimer& Periodic() { return plat::StaticObject<PeriodicTimer>(); }

void PeriodicTimerEvent(uint32_t event_id, void* user_data) {
  PeriodicTimer& t = Periodic();
  PeriodicCallback callback;
  {
    std::lock_guard<std::mutex> hold(t.guard);
    t.firing_event = event_id;
    if (t.period_ms == 0 || t.stop) return;
    plat::KillTimerEvent(event_id);
    uint64_t measured = GetTimeMicros() - t.last_run;
    double period = t.period_ms;
    t.correction += (period * 1000.0 - static_cast<double>(measured)) * 0.00001;
    if (t.correction < 1.0) t.correction = 1.0;
    if (t.correction > period) t.correction = period;
    t.armed_event = plat::SetTimerEvent(t.period_ms, t.resolution_ms, PeriodicTimerEvent, user_data);
    t.last_run = GetTimeMicros();
    callback = t.callback;
  }
  callback(user_data);
}

}  // namespace

uint64_t MulDivFloor(uint64_t value, uint64_t multiplier, uint64_t divisor) {
  if (divisor == 0) return 0;
  uint64_t q = value / divisor;
  uint64_t r = value % divisor;
  uint64_t high = q * multiplier;
  if (multiplier == 0 || r <= std::numeric_limits<uint64_t>::max() / multiplier) {
    return high + r * multiplier / divisor;
  }
  // r * multiplier does not fit: long multiplication bit by bit, keeping the
  // partial product as quotient and remainder of the divisor (r < divisor).
  uint64_t lq = 0;
  uint64_t lr = 0;
  for (int bit = 63; bit >= 0; --bit) {
    lq <<= 1;
    if (lr >= divisor - lr) {
      lr -= divisor - lr;
      lq += 1;
    } else {
      lr += lr;
    }
    if ((multiplier >> bit) & 1) {
      if (lr >= divisor - r) {
        lr -= divisor - r;
        lq += 1;
      } else {
        lr += r;
      }
    }
  }
  return high + lq;
}

int32_t InitTimeBase() {
  ClockState& s = State();
  plat::Clock& clock = plat::GetClock();
  s.start_counter.store(ReadCounter());
  s.start_tsc.store(clock.TimeStampCounter());
  uint64_t frequency = 0;
  clock.PerformanceFrequency(&frequency);
  s.frequency.store(frequency);
  plat::BeginTimerPeriod(1);
  UpdateCalibrationEnd();
  s.defaults[kTimeTscTrustWindow].store(0xFFFFFFFFu);
  s.defaults[kTimeCalibrationMode].store(plat::ProcessorCount() == 1 ? 1u : 2u);
  return kTimeOk;
}

int32_t AllocTimeBase() {
  ClockState& s = State();
  if (s.frequency.load() == 0) return kTimeNoCounter;
  // From the C heap: it outlives the framework's memory.
  TimeBase* tb = plat::NewOnCHeap<TimeBase>();
  if (tb == nullptr) return kTimeNoMemory;
  for (uint32_t i = 1; i < kTimeParamCount; ++i) tb->param[i].store(s.defaults[i].load());
  Retire(s.framework.exchange(tb));
  return kTimeOk;
}

int32_t FreeTimeBase() {
  Retire(State().framework.exchange(nullptr));
  return kTimeOk;
}

TimeBase* FrameworkTimeBase() { return State().framework.load(); }

uint64_t ReadTimeBase(TimeBase* tb) {
  ClockState& s = State();
  plat::Clock& clock = plat::GetClock();
  uint32_t units = tb->param[kTimeUnitsPerSecond].load();
  uint64_t result;
  if (tb->param[kTimeUseTsc].load() != 0) {
    uint64_t tsc = clock.TimeStampCounter();
    tb->last_tsc.store(tsc);
    if (tsc < s.tsc_trust_end.load()) {
      result = Elapsed(tsc, tb->tsc_base.load(), units, s.tsc_frequency.load());
      tb->last_result.store(result);
      return result;
    }
  }
  uint64_t reading = ReadCounter();
  uint64_t last = tb->last_counter.load();
  while (reading > last && !tb->last_counter.compare_exchange_weak(last, reading)) {
  }
  last = tb->last_counter.load();

  uint64_t counter_span = last - s.start_counter.load();
  if (tb->param[kTimeCalibrationMode].load() == 1 && last >= s.calibration_end.load() && counter_span > 0) {
    uint64_t tsc = clock.TimeStampCounter();
    double ratio = static_cast<double>(tsc - s.start_tsc.load()) * static_cast<double>(s.frequency.load()) /
                   static_cast<double>(counter_span);
    uint64_t tsc_frequency = ratio >= 18446744073709551615.0 ? 0 : static_cast<uint64_t>(ratio);
    // A processor without a usable time-stamp counter stays on the
    // performance counter.
    if (tsc_frequency > 0) {
      tb->param[kTimeUseTsc].store(1);
      tb->last_tsc.store(tsc);
      s.tsc_frequency.store(tsc_frequency);
      s.tsc_trust_end.store(tsc + MulDivFloor(s.defaults[kTimeTscTrustWindow].load(), tsc_frequency, 1000));
      result = Elapsed(tsc, tb->tsc_base.load(), units, tsc_frequency);
      tb->last_result.store(result);
      return result;
    }
  }
  result = Elapsed(last, tb->counter_base.load(), units, s.frequency.load());
  tb->last_result.store(result);
  return result;
}

int32_t ResetTimeBase(TimeBase* tb) {
  tb->tsc_base.store(plat::GetClock().TimeStampCounter());
  tb->counter_base.store(ReadCounter());
  return kTimeOk;
}

int32_t SetTimeBaseParam(TimeBase* tb, uint32_t index, uint32_t value) {
  if (index >= kTimeParamCount) return kTimeBadIndex;
  tb->param[index].store(value);
  return kTimeOk;
}

int32_t SetTimeParam(uint32_t index, uint32_t value) {
  if (index >= kTimeParamCount) return kTimeBadIndex;
  State().defaults[index].store(value);
  if (index == kTimeCalibrationDelay) UpdateCalibrationEnd();
  return kTimeOk;
}

uint64_t ReadTsc() { return plat::GetClock().TimeStampCounter(); }

uint64_t GetTimeMicros() {
  ClockState& s = State();
  if (s.high_resolution.load()) {
    if (TimeBase* tb = s.framework.load()) return ReadTimeBase(tb) * kUnitsPerTick;
  }
  return plat::GetClock().MultimediaMillis() * 1000;
}

void StopwatchClear(Stopwatch* w) { *w = Stopwatch{0, 0, 0}; }

void StopwatchStart(Stopwatch* w) { w->start = GetTimeMicros(); }

uint64_t StopwatchElapsed(Stopwatch* w) {
  w->now = GetTimeMicros();
  w->elapsed = w->now - w->start;
  return w->elapsed;
}

void InitExecClock() {
  ClockState& s = State();
  s.high_resolution.store(false);
  uint64_t frequency = 0;
  bool high_resolution = plat::GetClock().PerformanceFrequency(&frequency) && frequency != 0;
  if (high_resolution) s.frequency.store(frequency);
  InitTimeBase();
  AllocTimeBase();
  if (TimeBase* tb = s.framework.load()) {
    SetTimeBaseParam(tb, kTimeCalibrationMode, 2);
    SetTimeBaseParam(tb, kTimeUnitsPerSecond, 10000);
  }
  // Raised last, so that no reader sees the time base before its units are
  // set.
  s.high_resolution.store(high_resolution);
}

void RemoveExecClock() {
  ClockState& s = State();
  s.high_resolution.store(false);
  FreeTimeBase();
  plat::EndTimerPeriod(1);
}

bool HighResolutionClock() { return State().high_resolution.load(); }

uint64_t ReadFrameworkTimeBase() {
  TimeBase* tb = State().framework.load();
  return tb != nullptr ? ReadTimeBase(tb) : 0;
}

void ReleaseTimerResolution() { plat::EndTimerPeriod(1); }

uint32_t ReadTickCount() { return static_cast<uint32_t>(plat::GetClock().MultimediaMillis()); }

bool StartPeriodicTimer(uint32_t period_ms, uint32_t resolution_ms, PeriodicCallback callback, void* user_data) {
  StopPeriodicTimer();
  if (period_ms == 0 || callback == nullptr) return false;
  PeriodicTimer& t = Periodic();
  std::lock_guard<std::mutex> hold(t.guard);
  t.period_ms = period_ms;
  t.resolution_ms = resolution_ms;
  t.stop = false;
  t.correction = period_ms;
  t.callback = callback;
  t.last_run = GetTimeMicros();
  t.armed_event = plat::SetTimerEvent(period_ms, resolution_ms, PeriodicTimerEvent, user_data);
  if (t.armed_event == 0) t.period_ms = 0;
  return t.armed_event != 0;
}

void StopPeriodicTimer() {
  PeriodicTimer& t = Periodic();
  uint32_t armed;
  uint32_t firing;
  {
    std::lock_guard<std::mutex> hold(t.guard);
    t.stop = true;
    armed = t.armed_event;
    firing = t.firing_event;
    t.armed_event = 0;
  }
  // The armed event will not start; a run in progress (which may have armed
  // it) finishes before this returns.
  plat::KillTimerEvent(armed);
  plat::KillTimerEvent(firing);
}

double PeriodicTimerCorrection() {
  PeriodicTimer& t = Periodic();
  std::lock_guard<std::mutex> hold(t.guard);
  return t.correction;
}
