// Captures the debugger output for the life of the object.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace fakes {

class CaptureDebugOutput final : public plat::DebugOutput {
 public:
  CaptureDebugOutput();
  ~CaptureDebugOutput() override;
  void Write(const char* text, std::size_t length) override;
  // Every message written so far, in order.
  std::vector<std::string> Messages() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> messages_;
};

}  // namespace fakes
