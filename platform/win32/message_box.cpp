#include "platform/common/message_boxes.h"

#include <windows.h>

#include "platform/message_loop.h"
#include "platform/win32/desktop.h"
#include "platform/win32/text.h"

namespace plat {

// The box types and answers are the system's own numbers.
int ShowDesktopBox(const char* text, const char* caption, uint32_t type) {
  const int answer = ShowSystemBox(Widen(text).c_str(), Widen(caption).c_str(), type);
  // A box ended by a quit, or one the system could not show, answers as
  // nobody could.
  if (answer == 0 || QuitRequested()) return HeadlessBoxAnswer(type);
  return answer;
}

}  // namespace plat
