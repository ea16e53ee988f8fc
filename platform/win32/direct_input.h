// Where the Win32 game input gets its DirectInput object from: the system's
// DirectInput8Create, unless a test puts a made-up one in its place. Nothing
// outside platform/win32/ and its tests includes this.
#pragma once

#include <windows.h>

#include <dinput.h>

namespace plat {

using DirectInputCreate = HRESULT(WINAPI*)(HINSTANCE instance, DWORD version, REFIID interface_id, LPVOID* out,
                                          LPUNKNOWN outer);

// `create` in place of the system's function for the game input made next
// (null restores the system's).
void SetDirectInputCreateForTest(DirectInputCreate create);

}  // namespace plat
