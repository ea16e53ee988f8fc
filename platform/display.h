// Whether the program has a desktop to show windows on. Without one it runs
// headless: no windows and no icon, message boxes go to the error stream, and
// everything else runs as usual.
#pragma once

namespace plat {

// Opens the display when there is one (on Linux: DISPLAY or WAYLAND_DISPLAY
// set and GTK starts; on Windows: a top-level window can be made, which
// fails in a session without a desktop and under Wine without an X display);
// returns false for headless mode. Call once, on the GUI thread, before any
// window is made. Numbers keep the "C" locale either way.
bool OpenDisplay();

// The result of OpenDisplay; false before it was called.
bool HaveDisplay();

}  // namespace plat
