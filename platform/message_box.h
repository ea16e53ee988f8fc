// Message boxes: a text, a caption, buttons and an icon, answered by the user.
// Without a display the text goes to the error stream (or to the program's
// log once it has one, which writes there too) and the box answers at once,
// with Cancel or No where it has them, so nothing ever waits for a user who
// is not there. A quit of the program answers an open box the same way.
#pragma once

#include <cstdint>

namespace plat {

// Box types, combined with |: one button set and at most one icon.
constexpr uint32_t kBoxOk = 0x0000;
constexpr uint32_t kBoxOkCancel = 0x0001;
constexpr uint32_t kBoxYesNo = 0x0004;
constexpr uint32_t kBoxIconError = 0x0010;
constexpr uint32_t kBoxIconQuestion = 0x0020;
constexpr uint32_t kBoxIconWarning = 0x0030;
constexpr uint32_t kBoxIconInformation = 0x0040;

// Answers.
constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  // Shows the box and returns the answer. With a display, call it on the GUI
  // thread: it blocks until the box is answered.
  virtual int Show(const char* text, const char* caption, uint32_t type) = 0;
};

// The box service in use: the system's, unless a test set another.
MessageBoxService& GetMessageBox();
// Replaces the service (a test double); null restores the system's.
void SetMessageBoxForTest(MessageBoxService* service);

// From now on the line of a box shown without a display ("caption: text")
// goes to `log` in place of the error stream; null goes back to the stream.
void SetHeadlessBoxLog(void (*log)(const char* line));

// GetMessageBox().Show(text, caption, type).
int ShowMessageBox(const char* text, const char* caption, uint32_t type);

}  // namespace plat
