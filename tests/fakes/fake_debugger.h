// A debugger that is attached or not as the test says, and counts the stops.
#pragma once

#include <atomic>

#include "platform/debugger.h"

namespace fakes {

class FakeDebugger final : public plat::Debugger {
 public:
  explicit FakeDebugger(bool attached) : attached_(attached) { plat::SetDebuggerForTest(this); }
  ~FakeDebugger() override { plat::SetDebuggerForTest(nullptr); }
  bool IsAttached() override { return attached_; }
  void Break() override { ++breaks_; }
  int Breaks() const { return breaks_; }

 private:
  bool attached_;
  std::atomic<int> breaks_{0};
};

}  // namespace fakes
