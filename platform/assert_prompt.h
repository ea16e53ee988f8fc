// The assertion box: shows a failure text and asks Retry or Cancel.
#pragma once

namespace plat {

class AssertPrompt {
 public:
  virtual ~AssertPrompt() = default;
  // Shows `text` under `title`; true when the user chose Retry. Never blocks
  // when nobody can answer: it then answers Cancel.
  virtual bool Ask(const char* title, const char* text) = 0;
};

// The process's prompt: a dialog on a desktop; without a display it writes
// the text to stderr and answers Cancel at once.
AssertPrompt& GetAssertPrompt();
// Replaces it (NULL restores the real one).
void SetAssertPromptForTest(AssertPrompt* prompt);

}  // namespace plat
