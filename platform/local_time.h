// The local wall-clock time, for log lines that carry date and time.
#pragma once

namespace plat {

struct LocalTime {
  int year;    // four digits
  int month;   // 1 to 12
  int day;     // 1 to 31
  int hour;    // 0 to 23
  int minute;
  int second;
};

class LocalClock {
 public:
  virtual ~LocalClock() = default;
  virtual LocalTime Now() = 0;
};

LocalClock& GetLocalClock();
void SetLocalClockForTest(LocalClock* clock);

}  // namespace plat
