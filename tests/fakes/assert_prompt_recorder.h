// Stands in for the assertion box: keeps what it was shown and gives the
// answer the test scripted (Cancel unless told otherwise).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/assert_prompt.h"

namespace fakes {

class RecordingAssertPrompt final : public plat::AssertPrompt {
 public:
  explicit RecordingAssertPrompt(bool retry = false);
  ~RecordingAssertPrompt() override;
  bool Ask(const char* title, const char* text) override;

  struct Shown {
    std::string title;
    std::string text;
  };
  std::vector<Shown> Boxes() const;

 private:
  bool retry_;
  mutable std::mutex lock_;
  std::vector<Shown> boxes_;
};

}  // namespace fakes
