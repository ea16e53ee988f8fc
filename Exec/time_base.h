// The framework's clock: a time base that turns the performance counter (or,
// once calibrated, the processor's time-stamp counter) into elapsed time in a
// configurable unit, the microsecond clock every subsystem measures with, and
// stopwatches on top of it.
//
// Every reading may come from any thread at any time; the fields that readers
// update are atomic. A time base, once allocated, is never freed while the
// process runs: FreeTimeBase only withdraws it, so a thread that picked it up
// just before keeps reading valid memory.
#pragma once

#include <atomic>
#include <cstdint>

// Parameter indices of a TimeBase.
enum TimeBaseParam : uint32_t {
  kTimeUseTsc = 0,           // 0 read the performance counter, 1 the time-stamp counter
  kTimeCalibrationDelay = 1, // ms after InitTimeBase before calibration may run
  kTimeTscTrustWindow = 2,   // ms the time-stamp counter is trusted once calibrated
  kTimeUnitsPerSecond = 3,
  kTimeCalibrationMode = 4,  // 1 calibrate once the delay has passed, else never
  kTimeParam5 = 5,
  kTimeParam6 = 6,
  kTimeParamCount = 7,
};

// Results of the time-base functions.
enum : int32_t {
  kTimeOk = 0,
  kTimeNoMemory = 14,
  kTimeBadIndex = 12,
  kTimeNoCounter = 21,
};

struct TimeBase {
  std::atomic<uint64_t> last_tsc{0};
  // Only ever grows: a smaller reading is ignored.
  std::atomic<uint64_t> last_counter{0};
  // The readings that count as time 0 (0: the counters' own origin).
  std::atomic<uint64_t> tsc_base{0};
  std::atomic<uint64_t> counter_base{0};
  std::atomic<uint64_t> last_result{0};  // in units
  std::atomic<uint32_t> param[kTimeParamCount] = {};
  TimeBase* retired_next = nullptr;  // withdrawn time bases, kept until exit
};

struct Stopwatch {
  uint64_t start;    // microseconds
  uint64_t now;
  uint64_t elapsed;
};

// Takes the start readings of both counters and the counter frequency, asks
// for a 1 ms timer resolution and derives the calibration end; the default
// trust window becomes unlimited, and calibration is allowed only on a
// one-processor machine. Returns 0.
int32_t InitTimeBase();
// Allocates the framework's time base with the default parameters: 0, or 21
// when there is no performance counter, 14 when there is no memory.
int32_t AllocTimeBase();
// Withdraws the framework's time base; returns 0.
int32_t FreeTimeBase();
// The framework's time base, or null.
TimeBase* FrameworkTimeBase();

// The elapsed time in the object's units; also stored as its last result.
uint64_t ReadTimeBase(TimeBase* time_base);
// Takes the current readings of both counters as time 0; returns 0.
int32_t ResetTimeBase(TimeBase* time_base);
// Sets one parameter of the object: 0, or 12 for an index above 6.
int32_t SetTimeBaseParam(TimeBase* time_base, uint32_t index, uint32_t value);
// Sets one default parameter for time bases allocated later: 0, or 12 for an
// index above 6. Index 1 also moves the calibration end.
int32_t SetTimeParam(uint32_t index, uint32_t value);
// The processor's time-stamp counter (0 where there is none).
uint64_t ReadTsc();

// Microseconds as one 64-bit count for all threads: from the framework's time
// base in 100 us steps while the high-resolution clock is on, otherwise the
// multimedia timer's milliseconds times 1000. Counts from the clock's own
// origin, not from program start.
uint64_t GetTimeMicros();

void StopwatchClear(Stopwatch* stopwatch);
void StopwatchStart(Stopwatch* stopwatch);
// now = GetTimeMicros(), elapsed = now - start; returns elapsed.
uint64_t StopwatchElapsed(Stopwatch* stopwatch);

// The clock steps of the framework's start: the high-resolution flag from the
// counter frequency, InitTimeBase, AllocTimeBase and, when the time base
// exists, units of 0.1 ms with calibration off.
void InitExecClock();
// The clock steps of the framework's end: the flag and the time base
// withdrawn, the timer resolution given back. GetTimeMicros then runs on the
// multimedia timer.
void RemoveExecClock();
// Whether the high-resolution clock is on.
bool HighResolutionClock();

// The framework's time base read in its units; 0 while there is none.
uint64_t ReadFrameworkTimeBase();
// Gives back the 1 ms timer resolution asked for by InitTimeBase.
void ReleaseTimerResolution();
// Milliseconds of the multimedia timer on 32 bits: wraps after 49.7 days.
uint32_t ReadTickCount();

// A periodic callback on one-shot timer events. Each time an event is due,
// and while a period is set and no stop was asked for, the next event is armed
// one period later and callback(user_data) runs on the timer thread. Between
// runs a correction factor follows the measured interval: it grows while runs
// come early and shrinks while they come late, within 1 to the period.
using PeriodicCallback = void (*)(void* user_data);
// Stops any periodic callback, then arms the first event period_ms from now
// with the given timer resolution. False (nothing armed) for a period of 0,
// no callback, or when no timer event can be armed.
bool StartPeriodicTimer(uint32_t period_ms, uint32_t resolution_ms, PeriodicCallback callback, void* user_data);
// Asks the periodic callback to stop. Once this returns no further run starts
// and, called from another thread, no run is in progress; called from the
// callback itself it does not wait.
void StopPeriodicTimer();
// The correction factor of the periodic callback (the period at start).
double PeriodicTimerCorrection();

// floor(value * multiplier / divisor) without 64-bit overflow in the product
// (the result itself must fit); 0 when divisor is 0.
uint64_t MulDivFloor(uint64_t value, uint64_t multiplier, uint64_t divisor);
