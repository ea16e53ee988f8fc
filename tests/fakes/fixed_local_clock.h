// A local clock that always shows the same moment.
#pragma once

#include "platform/local_time.h"

namespace fakes {

class FixedLocalClock final : public plat::LocalClock {
 public:
  explicit FixedLocalClock(plat::LocalTime time) : time_(time) { plat::SetLocalClockForTest(this); }
  ~FixedLocalClock() override { plat::SetLocalClockForTest(nullptr); }
  plat::LocalTime Now() override { return time_; }

 private:
  plat::LocalTime time_;
};

}  // namespace fakes
