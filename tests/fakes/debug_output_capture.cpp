/*
 * Captures each debugger write as one string, in order, while the object is installed.
 */
#include "tests/fakes/debug_output_capture.h"

namespace fakes {

CaptureDebugOutput::CaptureDebugOutput() { plat::SetDebugOutputForTest(this); }
CaptureDebugOutput::~CaptureDebugOutput() { plat::SetDebugOutputForTest(nullptr); }

void CaptureDebugOutput::Write(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> guard(lock_);
  // Takes exactly length bytes, so the text needs no terminator.
  messages_.emplace_back(text, length);
}

std::vector<std::string> CaptureDebugOutput::Messages() const {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_;
}

}  // namespace fakes
