#include "platform/clock.h"
#include "platform/replaceable.h"

#include <windows.h>
#include <intrin.h>
#include <mmsystem.h>

namespace plat {

namespace {

// Asks for a timer whose waits end within a fraction of a millisecond; the
// systems that predate it answer ERROR_INVALID_PARAMETER and get an ordinary
// one.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

HANDLE NewWaitTimer() {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  return timer;
}

// One timer per thread that sleeps, closed when the thread ends.
struct ThreadTimer {
  HANDLE handle = NewWaitTimer();
  ~ThreadTimer() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

uint64_t Frequency() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart) : 0;
  }();
  return frequency;
}

uint64_t Counter() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<uint64_t>(c.QuadPart);
}

// The performance counter of the system, shared by all threads and never
// going backwards; every system since Windows XP has one.
class SystemClock final : public Clock {
 public:
  bool PerformanceFrequency(uint64_t* frequency) override {
    *frequency = Frequency();
    return *frequency != 0;
  }
  bool PerformanceCounter(uint64_t* value) override {
    *value = Frequency() != 0 ? Counter() : 0;
    return Frequency() != 0;
  }
  // Counted from the performance counter too, not from the system's tick:
  // the tick lags the counter by up to its period (15.6 ms), and a time
  // that switches from one to the other must not go back.
  uint64_t MultimediaMillis() override {
    const uint64_t frequency = Frequency();
    if (frequency == 0) return GetTickCount64();
    const uint64_t c = Counter();
    return c / frequency * 1000 + c % frequency * 1000 / frequency;
  }
  uint64_t TimeStampCounter() override {
    int registers[4];
    __cpuid(registers, 0);
    return __rdtsc();
  }
  void SleepUntilCounter(uint64_t counter) override {
    const uint64_t frequency = Frequency();
    if (frequency == 0) return;
    thread_local ThreadTimer timer;
    for (;;) {
      const uint64_t now = Counter();
      if (now >= counter) return;
      // The wait in 100 ns units, relative (negative), at least one unit.
      const uint64_t left = counter - now;
      const uint64_t units = left / frequency * 10000000ull + left % frequency * 10000000ull / frequency;
      LARGE_INTEGER due;
      due.QuadPart = -static_cast<LONGLONG>(units > 0 ? units : 1);
      if (timer.handle == nullptr || !SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE) ||
          WaitForSingleObject(timer.handle, INFINITE) != WAIT_OBJECT_0) {
        Sleep(static_cast<DWORD>(units / 10000 + 1));
      }
    }
  }
};

SystemClock g_system_clock;
Replaceable<Clock> g_installed;

}  // namespace

Clock& GetClock() { return g_installed.Get(g_system_clock); }

void SetClockForTest(Clock* clock) { g_installed.Set(clock); }

void BeginTimerPeriod(uint32_t ms) { timeBeginPeriod(ms); }
void EndTimerPeriod(uint32_t ms) { timeEndPeriod(ms); }

}  // namespace plat
