// The two halves of the message box service (platform/message_box.h): the
// headless answer, shared, and the system's dialog on a desktop.
#pragma once

#include <cstdint>

namespace plat {

// The answer of a box nobody can see: Cancel or No where the box has them,
// else OK.
int HeadlessBoxAnswer(uint32_t type);

// Shows the box on the desktop and waits for the answer (GUI thread, with a
// display open); a box closed without a button answers as a headless one.
int ShowDesktopBox(const char* text, const char* caption, uint32_t type);

}  // namespace plat
