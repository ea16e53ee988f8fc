/*
 * Records each assertion box shown while the object lives, and answers every box with the scripted
 * retry value; it installs itself as the platform's prompt on construction and removes itself on
 * destruction.
 */
#include "tests/fakes/assert_prompt_recorder.h"

namespace fakes {

RecordingAssertPrompt::RecordingAssertPrompt(bool retry) : retry_(retry) { plat::SetAssertPromptForTest(this); }
RecordingAssertPrompt::~RecordingAssertPrompt() { plat::SetAssertPromptForTest(nullptr); }

bool RecordingAssertPrompt::Ask(const char* title, const char* text) {
  std::lock_guard<std::mutex> guard(lock_);
  // A null title or text is kept as an empty string.
  boxes_.push_back(Kept{title != nullptr ? title : "", text != nullptr ? text : ""});
  return retry_;
}

std::vector<RecordingAssertPrompt::Shown> RecordingAssertPrompt::Boxes() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<Shown> shown;
  for (const Kept& box : boxes_) shown.push_back(Shown{std::string(box.title), std::string(box.text)});
  return shown;
}

}  // namespace fakes
