// What the Win32 desktop services share: the GUI thread's message hook for
// the dialogs, and system boxes that a quit of the program answers. Nothing
// outside platform/win32/ and its tests includes this.
#pragma once

#include <windows.h>

#include <shellapi.h>

namespace plat {

// Gives the desktop's windows what they need of a message before the loop
// translates and dispatches it: the keys a dialog's handler takes, and the
// keyboard navigation of the dialogs (Tab between controls). True when the
// message was handled; the loop then neither translates nor dispatches it.
bool PreTranslateDesktopMessage(MSG* message);

// MessageBoxW without an owner window on the calling thread, modal for that
// thread's windows, ended with Cancel when a quit of the program is asked for
// while it is open. Takes no memory of the program's own allocator.
int ShowSystemBox(const wchar_t* text, const wchar_t* caption, UINT type);

// The program's module, which holds its resources.
HINSTANCE ProgramModule();

// What the notification-area icons are handed to: Shell_NotifyIconW, unless
// a test puts a recorder in its place (null restores the system's).
using ShellNotify = BOOL(WINAPI*)(DWORD operation, PNOTIFYICONDATAW data);
void SetShellNotifyForTest(ShellNotify notify);

}  // namespace plat
