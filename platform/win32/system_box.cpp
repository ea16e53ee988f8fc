#include <windows.h>

#include <cwchar>

#include "platform/message_loop.h"
#include "platform/win32/desktop.h"

namespace plat {

namespace {

// How often an open box looks whether a quit was asked for.
constexpr UINT kQuitLookMillis = 100;

// The box the calling thread shows, once the system has made it.
thread_local HWND t_box = nullptr;
thread_local bool t_waiting_for_box = false;

bool IsDialogClass(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return reinterpret_cast<ULONG_PTR>(name) == 32770;
  return std::wcscmp(name, L"#32770") == 0;
}

// Notes the box's window as the system makes it: the first top-level window
// of the dialog class on this thread while a box is being shown.
LRESULT CALLBACK NoteBoxWindow(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND && t_waiting_for_box) {
    const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
    if ((create->style & WS_CHILD) == 0 && IsDialogClass(create->lpszClass)) {
      t_box = reinterpret_cast<HWND>(wparam);
      t_waiting_for_box = false;
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void CALLBACK EndBoxOnQuit(HWND, UINT, UINT_PTR, DWORD) {
  if (t_box != nullptr && QuitRequested()) {
    EndDialog(t_box, IDCANCEL);
    t_box = nullptr;
  }
}

}  // namespace

int ShowSystemBox(const wchar_t* text, const wchar_t* caption, UINT type) {
  // A box shown from within another one's message handling keeps the outer
  // box's window for when it returns.
  const HWND outer = t_box;
  const bool outer_waiting = t_waiting_for_box;
  t_box = nullptr;
  t_waiting_for_box = true;
  HHOOK hook = SetWindowsHookExW(WH_CBT, NoteBoxWindow, nullptr, GetCurrentThreadId());
  const UINT_PTR timer = SetTimer(nullptr, 0, kQuitLookMillis, EndBoxOnQuit);
  const int answer = MessageBoxW(nullptr, text, caption, type | MB_TASKMODAL | MB_SETFOREGROUND);
  if (timer != 0) KillTimer(nullptr, timer);
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  t_box = outer;
  t_waiting_for_box = outer_waiting;
  return answer;
}

HINSTANCE ProgramModule() { return GetModuleHandleW(nullptr); }

}  // namespace plat
