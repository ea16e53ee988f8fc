// The assertion box on a desktop, and the one without a display. Each system
// gives its desktop box; the headless one is shared.
#pragma once

#include "platform/assert_prompt.h"

namespace plat {

// The system's dialog with Retry and Cancel. On Linux a GTK dialog on the GUI
// thread: other threads hand the box to the GUI thread and wait for the
// answer; a box that the GUI thread does not take within 15 s, or no longer
// takes (its loop has ended), goes to the headless prompt instead. On Windows
// a message box on the asking thread, as any thread may show one, modal for
// that thread's windows; a quit of the program answers it Cancel. Nothing on
// this path takes memory from the program's own allocator: a failure may be
// that it has none left.
AssertPrompt& DesktopAssertPrompt();

// The text on the debugger output and the answer Cancel, at once.
AssertPrompt& HeadlessAssertPrompt();

}  // namespace plat
