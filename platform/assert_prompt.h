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

// The process's prompt. Without a GUI (the only form so far) it writes the
// text to stderr and answers Cancel at once.
AssertPrompt& GetAssertPrompt();
// Replaces it (NULL restores the real one). The GUI installs its dialog here.
void SetAssertPromptForTest(AssertPrompt* prompt);

}  // namespace plat
