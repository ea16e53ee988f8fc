#include "platform/message_loop.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/c_heap.h"
#include "platform/win32/message_hooks.h"

namespace plat {

namespace {

// Work and quit requests from other threads go into a queue of ours; the GUI
// thread is woken by one message to a message-only window of its own. A
// window, not the thread's queue: modal loops (message boxes, dialogs)
// dispatch the window's messages, and drop those posted to the thread. A
// message-only window needs no desktop, so this works headless too.
constexpr UINT kWorkMessage = WM_APP + 0x51;
constexpr wchar_t kWindowClass[] = L"QuorvaneMessageLoop";

std::mutex g_lock;
// On the C heap: the assertion box of another thread is posted here, also
// when the program's own allocator has nothing left.
using PostedWork = std::deque<std::function<void()>, CHeapAllocator<std::function<void()>>>;
PostedWork& Posted() { return StaticObject<PostedWork>(); }  // guarded by g_lock
bool g_wake_pending = false;    // guarded by g_lock: a wake message is on its way
bool g_quit_requested = false;  // guarded by g_lock
bool g_quit_delivered = false;  // guarded by g_lock: the loop was told
int g_quit_code = 0;            // guarded by g_lock

constexpr wchar_t kSessionClass[] = L"QuorvaneSession";

std::atomic<bool> g_loop_ended{false};
std::atomic<DWORD> g_gui_thread{0};
std::atomic<HWND> g_window{nullptr};
// Set once the program has gone through its shutdown steps and is ending.
HANDLE g_ended = nullptr;
// Set once the end of the session has had its answer; the process ends only
// after it (the sender would otherwise see no answer at all).
HANDLE g_session_answered = nullptr;
std::atomic<bool> g_session_ending{false};

// GUI thread only.
std::vector<std::pair<QuitWatch, void*>> g_watches;
std::vector<std::pair<MessageFilter, void*>> g_filters;

void Wake() {
  if (HWND window = g_window.load()) {
    PostMessageW(window, kWorkMessage, 0, 0);
  } else if (DWORD thread = g_gui_thread.load()) {
    PostThreadMessageW(thread, kWorkMessage, 0, 0);
  }
}

// Wakes the GUI thread unless a wake is already on its way; called with
// g_lock held, so the message is posted after it is released.
bool NeedsWake() {
  if (g_wake_pending) return false;
  g_wake_pending = true;
  return true;
}

// Carries out the posted work; then tells the loop of a quit asked for, once:
// the open modal windows are answered and the loops end.
void HandleWork() {
  PostedWork work;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_wake_pending = false;
    work.swap(Posted());
  }
  for (auto& item : work) item();
  int code = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_quit_requested || g_quit_delivered) return;
    g_quit_delivered = true;
    code = g_quit_code;
  }
  const auto watches = g_watches;  // each watch unregisters itself
  for (const auto& [watch, data] : watches) watch(data);
  PostQuitMessage(code);
}

void Handle(MSG& message) {
  // Without a window the wake comes to the thread itself.
  if (message.hwnd == nullptr && message.message == kWorkMessage) {
    HandleWork();
    return;
  }
  const auto filters = g_filters;  // a filter may remove itself
  for (const auto& [filter, data] : filters) {
    if (filter(&message, data)) return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kWorkMessage:
      HandleWork();
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// The session window: hidden, never shown, top-level (the end of the session
// and requests to close a program reach top-level windows only), on a thread
// of its own, so that it answers whatever the GUI thread is doing and can
// wait for the program's end while the GUI thread goes through the shutdown
// steps.
LRESULT CALLBACK SessionProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // Asked to close its windows (taskkill without /f), the program ends
      // as after SIGTERM on Linux.
      QuitMessageLoop(1);
      return 0;
    case WM_QUERYENDSESSION:
      // Nothing keeps the session: the program ends once it does end.
      return TRUE;
    case WM_ENDSESSION:
      // The session ends (logoff, shutdown, restart): the program ends as
      // after SIGTERM on Linux. Windows may end the process as soon as this
      // returns, so it returns only once the shutdown steps (the final save
      // among them) are done.
      if (wparam != FALSE) {
        g_session_ending.store(true);
        QuitMessageLoop(1);
        WaitForSingleObject(g_ended, INFINITE);
        ReplyMessage(0);
        SetEvent(g_session_answered);
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Registers a window class of the program's own module.
void RegisterClassOf(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name;
  RegisterClassExW(&window_class);
}

DWORD WINAPI SessionThread(void* ready) {
  RegisterClassOf(kSessionClass, SessionProc);
  // None without a desktop, where nothing could send it anything.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kSessionClass, L"Quorvane", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  SetEvent(static_cast<HANDLE>(ready));
  if (window == nullptr) return 0;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

// Run by exit() once WinMain has returned: every shutdown step is done.
// The end of a session under way gets its answer before the process ends.
void MarkEnded() {
  if (g_ended == nullptr) return;
  SetEvent(g_ended);
  if (g_session_ending.load()) WaitForSingleObject(g_session_answered, 5000);
}

// Where the line about a console event after the loop ended goes; null
// sends it to the error stream. The lock is held while the line is written,
// so that a new log replaces it only once no line is being written to the
// old one.
std::mutex g_late_signal_log_lock;
void (*g_late_signal_log)(const char*) = nullptr;  // guarded by g_late_signal_log_lock

void ReportLateEvent(const char* name) {
  char line[128];
  std::snprintf(line, sizeof line, "%s received while the program ends: it goes on ending", name);
  std::lock_guard<std::mutex> hold(g_late_signal_log_lock);
  if (g_late_signal_log != nullptr) {
    g_late_signal_log(line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // Once the loop has ended, Ctrl+C and Ctrl+Break are reported and the
  // shutdown goes on: no second event cuts it short.
  if (g_loop_ended.load() && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
    ReportLateEvent(event == CTRL_C_EVENT ? "Ctrl+C" : "Ctrl+Break");
    return TRUE;
  }
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      QuitMessageLoop(1);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns: it waits here
      // while the GUI thread goes through the shutdown steps, whose end
      // ends the process (and this thread with it).
      QuitMessageLoop(1);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

// The run that returns uses the request up; the next run waits for a new one.
// A quit that another part of the program posted by itself gives its own code.
int TakeQuitCode(const MSG& quit) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_quit_requested) return static_cast<int>(quit.wParam);
  g_quit_requested = false;
  g_quit_delivered = false;
  return g_quit_code;
}

}  // namespace

void CatchQuitSignals() {
  static const bool caught = [] {
    // A program of the windows subsystem has no console of its own. Started
    // from one (a command prompt, a script), it takes part in that console's
    // events: Ctrl+C and Ctrl+Break there, closing it, logging off and
    // shutting down end the program as SIGINT and SIGTERM do on Linux.
    // Fails, harmlessly, when there is no such console or the process has
    // one already.
    AttachConsole(ATTACH_PARENT_PROCESS);
    return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
  }();
  (void)caught;
}

void InitMessageLoop() {
  if (g_gui_thread.load() != 0) return;
  g_gui_thread.store(GetCurrentThreadId());
  // The thread's message queue exists from its first window or message
  // call; made here, a wake posted before the run is kept.
  MSG ignored;
  PeekMessageW(&ignored, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

  RegisterClassOf(kWindowClass, WindowProc);
  g_window.store(CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                 nullptr));
  // The session window's thread; its window exists once this returns. The
  // program's end is marked by exit(), once WinMain has returned.
  g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_session_answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atexit(MarkEnded);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE session = CreateThread(nullptr, 64 * 1024, SessionThread, ready, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (session != nullptr) {
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(session);
  }
  CloseHandle(ready);
  CatchQuitSignals();
  // A quit asked for before there was anyone to wake (a console event
  // early in start-up) wakes the loop now.
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    wake = g_wake_pending;
  }
  if (wake) Wake();
}

int RunMessageLoop() {
  if (g_gui_thread.load() == 0) return 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_quit_requested) {
      g_quit_requested = false;
      g_quit_delivered = false;
      return g_quit_code;
    }
  }
  // A quit asked for from here on reaches the loop through HandleWork.
  MSG message{};
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) break;
    if (got == -1) {
      // Cannot happen for a wait on every window of the thread; ending is
      // better than spinning.
      message.wParam = 0;
      break;
    }
    Handle(message);
  }
  return TakeQuitCode(message);
}

void QuitMessageLoop(int code) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_quit_requested) return;
    g_quit_requested = true;
    g_quit_code = code;
    wake = NeedsWake();
  }
  if (wake) Wake();
}

void PostToMessageLoop(std::function<void()> work) {
  if (g_loop_ended.load()) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    Posted().push_back(std::move(work));
    wake = NeedsWake();
  }
  if (wake) Wake();
}

bool QuitRequested() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_quit_requested;
}

bool OnMessageLoopThread() { return g_gui_thread.load() == GetCurrentThreadId(); }

void EndMessageLoop() { g_loop_ended.store(true); }

void SetLateSignalLog(void (*log)(const char* line)) {
  std::lock_guard<std::mutex> hold(g_late_signal_log_lock);
  g_late_signal_log = log;
}

void AddMessageFilter(MessageFilter filter, void* data) {
  RemoveMessageFilter(data);
  g_filters.emplace_back(filter, data);
}

void RemoveMessageFilter(void* data) {
  std::erase_if(g_filters, [data](const auto& f) { return f.second == data; });
}

void WatchQuit(QuitWatch watch, void* data) {
  UnwatchQuit(data);
  g_watches.emplace_back(watch, data);
}

void UnwatchQuit(void* data) {
  std::erase_if(g_watches, [data](const auto& w) { return w.second == data; });
}

bool PumpMessage() {
  MSG message{};
  const BOOL got = GetMessageW(&message, nullptr, 0, 0);
  if (got == 0) {
    PostQuitMessage(static_cast<int>(message.wParam));
    return false;
  }
  if (got == -1) return false;
  Handle(message);
  return true;
}

bool MessageLoopEnded() { return g_loop_ended.load(); }

}  // namespace plat
