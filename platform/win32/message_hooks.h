// Hooks of the Win32 message loop for the windows of the desktop: dialogs
// that need their keys (Tab, Enter, Escape) before the window gets them,
// modal windows that a quit of the program must close, and modal loops of
// their own that must handle messages the way the main loop does.
#pragma once

#include <windows.h>

namespace plat {

// Called on the GUI thread for every message the loop takes, before it is
// translated and dispatched; returns true when it handled the message (as
// IsDialogMessage does), which then goes no further. Filters are asked in
// the order they were added; adding the same data again replaces its filter.
using MessageFilter = bool (*)(MSG* message, void* data);
void AddMessageFilter(MessageFilter filter, void* data);
void RemoveMessageFilter(void* data);

// `watch(data)` is called once on the GUI thread when a quit is asked for
// while it is registered (an open modal window answers itself then);
// registering the same data again replaces it.
using QuitWatch = void (*)(void* data);
void WatchQuit(QuitWatch watch, void* data);
void UnwatchQuit(void* data);

// Waits for one message and handles it as the loop does (filters, then
// dispatch): for modal loops of their own. False when the loop is to end
// (the quit is passed on, so the loops around it end too).
bool PumpMessage();

// True once EndMessageLoop ran: posted work is no longer carried out.
bool MessageLoopEnded();

}  // namespace plat
