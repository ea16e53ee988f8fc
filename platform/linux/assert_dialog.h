// The assertion box on a desktop.
#pragma once

#include "platform/assert_prompt.h"

namespace plat {

// A GTK dialog with Retry and Cancel on the GUI thread. Other threads hand
// the box to the GUI thread and wait for the answer; a box that the GUI
// thread does not take within 15 s, or no longer takes (its loop has ended),
// goes to `fallback` instead.
AssertPrompt& DesktopAssertPrompt(AssertPrompt& fallback);

}  // namespace plat
