// Stands in for the assertion box: keeps what it was shown and gives the
// answer the test scripted (Cancel unless told otherwise).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/assert_prompt.h"
#include "platform/c_heap.h"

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
  // The texts are kept on the C heap, out of the framework's accounting: a
  // box shown while the framework reports must not take memory that the
  // framework counts as its own (a test may be releasing such blocks).
  struct Kept {
    plat::CHeapString title;
    plat::CHeapString text;
  };
  bool retry_;
  mutable std::mutex lock_;
  std::vector<Kept, plat::CHeapAllocator<Kept>> boxes_;
};

}  // namespace fakes
