// What the GTK notification-area service shows, for tests on a display.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tray_icon.h"

namespace plat {

// The tooltip of the icon (window, id) as GTK has it; "(none)" when there is
// no such icon. GUI thread.
std::string TrayTooltipForTest(TrayWindow* window, uint32_t id);

}  // namespace plat
