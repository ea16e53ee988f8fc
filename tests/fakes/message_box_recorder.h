// Records the message boxes shown and answers each with a scripted answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace fakes {

class RecordingMessageBox final : public plat::MessageBoxService {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    uint32_t type;
  };

  RecordingMessageBox() { plat::SetMessageBoxForTest(this); }
  ~RecordingMessageBox() override { plat::SetMessageBoxForTest(nullptr); }
  int Show(const char* text, const char* caption, uint32_t type) override {
    shown.push_back({text != nullptr ? text : "", caption != nullptr ? caption : "", type});
    return answer;
  }

  int answer = plat::kAnswerOk;
  std::vector<Shown> shown;
};

}  // namespace fakes
