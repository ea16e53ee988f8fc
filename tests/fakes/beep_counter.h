// Counts the beeps instead of sounding them.
#pragma once

#include <atomic>

#include "platform/beep.h"

namespace fakes {

class CountingBeeper final : public plat::Beeper {
 public:
  CountingBeeper() { plat::SetBeeperForTest(this); }
  ~CountingBeeper() override { plat::SetBeeperForTest(nullptr); }
  void Beep() override { ++beeps_; }
  int Beeps() const { return beeps_; }

 private:
  std::atomic<int> beeps_{0};
};

}  // namespace fakes
