#include "platform/display.h"

#include <windows.h>

#include <commctrl.h>

#include <atomic>

namespace plat {

namespace {
std::atomic<bool> g_have_display{false};

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}
}  // namespace

bool OpenDisplay() {
  // A desktop is there when a top-level window can be made: without one
  // (a service's session; Wine without an X display) that fails at once.
  WNDCLASSW probe_class{};
  probe_class.lpfnWndProc = ProbeProc;
  probe_class.hInstance = GetModuleHandleW(nullptr);
  probe_class.lpszClassName = L"QuorvaneDisplayProbe";
  RegisterClassW(&probe_class);
  HWND probe = CreateWindowExW(0, probe_class.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               probe_class.hInstance, nullptr);
  if (probe == nullptr) {
    g_have_display.store(false);
    return false;
  }
  DestroyWindow(probe);
  // The dialogs' controls in the look of the system (version 6, which the
  // program's manifest asks for).
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_LINK_CLASS;
  InitCommonControlsEx(&controls);
  g_have_display.store(true);
  return true;
}

bool HaveDisplay() { return g_have_display.load(); }

}  // namespace plat
