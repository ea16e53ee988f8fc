#include "platform/display.h"

namespace plat {

// This build has no windows, icon or dialogs of its own yet: it always runs
// headless, as it does on a machine without a desktop.
bool OpenDisplay() { return false; }

bool HaveDisplay() { return false; }

}  // namespace plat
