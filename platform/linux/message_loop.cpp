#include "platform/message_loop.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/c_heap.h"
#include "platform/linux/quit_signals.h"
#include "platform/linux/quit_watch.h"

namespace plat {

namespace {

// Work and quit requests from other threads go into a queue of ours, and the
// loop only gets woken. GLib is not touched from those threads otherwise, so
// nothing of GLib's is made on one thread and freed on another.
std::mutex g_lock;
// On the C heap: the assertion box of another thread is posted here, also
// when the program's own allocator has nothing left.
using PostedWork = std::deque<std::function<void()>, CHeapAllocator<std::function<void()>>>;
PostedWork g_posted;  // guarded by g_lock
bool g_quit_requested = false;               // guarded by g_lock
int g_quit_code = 0;                         // guarded by g_lock
bool g_quit_delivered = false;               // guarded by g_lock: the loop was told
bool g_quit_by_signal = false;               // guarded by g_lock: the request came from a signal
bool g_run_ended_by_signal = false;          // guarded by g_lock: so did the last run's end

std::atomic<bool> g_loop_ended{false};

// The open modal boxes; GUI thread only.
std::vector<std::pair<QuitWatch, void*>> g_watches;

GMainLoop* g_loop = nullptr;  // made by InitMessageLoop, kept for the process
std::atomic<std::thread::id> g_gui_thread{};

// SIGINT and SIGTERM: the handler only writes the signal's number into a
// pipe, which a thread of ours reads. That thread asks for the quit, which
// wakes the GUI thread's loop or the nested loop of a box wherever the GUI
// thread is, also during the shutdown steps, when no loop runs.
int g_signal_pipe[2] = {-1, -1};
std::mutex g_late_log_lock;
void (*g_late_log)(const char*) = nullptr;  // guarded by g_late_log_lock

bool HasWork() {
  std::lock_guard<std::mutex> hold(g_lock);
  return !g_posted.empty() || (g_quit_requested && !g_quit_delivered);
}

gboolean Prepare(GSource*, gint* timeout) {
  *timeout = -1;
  return HasWork();
}

gboolean Check(GSource*) { return HasWork(); }

gboolean Dispatch(GSource*, GSourceFunc, gpointer) {
  PostedWork work;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    work.swap(g_posted);
  }
  for (auto& item : work) item();
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_quit_requested || g_quit_delivered) return G_SOURCE_CONTINUE;
    g_quit_delivered = true;
  }
  // The open boxes are answered, so that their nested loops end and the
  // program can go on to its end; each box unregisters itself.
  const auto watches = g_watches;
  for (const auto& [watch, data] : watches) watch(data);
  g_main_loop_quit(g_loop);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_post_funcs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

// The first request since the last run ended sets the code.
void RequestQuit(int code, bool by_signal) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_quit_requested) return;
    g_quit_requested = true;
    g_quit_code = code;
    g_quit_by_signal = by_signal;
  }
  g_main_context_wakeup(nullptr);
}

void OnTerminationSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // The write end does not block: with the pipe full, a quit is on its way.
  ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void ReportLateSignal(int number) {
  const std::string line = std::string(number == SIGINT ? "SIGINT" : "SIGTERM") +
                           " received while the program ends: it goes on ending";
  std::lock_guard<std::mutex> hold(g_late_log_lock);
  if (g_late_log != nullptr) {
    g_late_log(line.c_str());
  } else {
    const std::string text = line + "\n";
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
  }
}

// Lives for the process, blocked on the pipe between signals.
void WatchSignals() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(g_signal_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    if (g_loop_ended.load()) ReportLateSignal(byte);
    RequestQuit(1, true);
  }
}

// Starts WatchSignals on the pipe of InstallQuitSignalHandler; false when
// there is none (the signals then keep their default action).
bool CatchTerminationSignals() {
  if (!InstallQuitSignalHandler()) return false;
  std::thread(WatchSignals).detach();
  return true;
}

// The run that returns uses the request up; the next run waits for a new one.
int TakeQuitCode() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_quit_requested = false;
  g_quit_delivered = false;
  g_run_ended_by_signal = g_quit_by_signal;
  return g_quit_code;
}

}  // namespace

bool InstallQuitSignalHandler() {
  static bool installed = false;
  if (installed) return true;
  // Both ends are made before the handler can run: it writes to the pipe.
  if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return false;
  fcntl(g_signal_pipe[1], F_SETFL, fcntl(g_signal_pipe[1], F_GETFL) | O_NONBLOCK);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  installed = true;
  return true;
}

void CatchQuitSignals() {
  static const bool caught = CatchTerminationSignals();
  (void)caught;
}

void InitMessageLoop() {
  if (g_loop != nullptr) return;
  g_gui_thread.store(std::this_thread::get_id());
  g_loop = g_main_loop_new(nullptr, FALSE);
  GSource* posted = g_source_new(&g_post_funcs, sizeof(GSource));
  // Posted work may open a modal box, whose nested loop must go on carrying
  // out posted work and quit requests (a quit answers the box).
  g_source_set_can_recurse(posted, TRUE);
  g_source_attach(posted, nullptr);
  g_source_unref(posted);  // the context keeps it
  CatchQuitSignals();
}

int RunMessageLoop() {
  if (g_loop == nullptr) return 0;
  if (QuitRequested()) return TakeQuitCode();
  // A quit asked for from here on is seen by Dispatch once the loop runs:
  // g_main_loop_quit before g_main_loop_run would be forgotten.
  g_main_loop_run(g_loop);
  return TakeQuitCode();
}

void QuitMessageLoop(int code) { RequestQuit(code, false); }

void PostToMessageLoop(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_posted.push_back(std::move(work));
  }
  g_main_context_wakeup(nullptr);
}

bool QuitRequested() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_quit_requested;
}

void WatchQuit(QuitWatch watch, void* data) {
  UnwatchQuit(data);
  g_watches.emplace_back(watch, data);
}

void UnwatchQuit(void* data) {
  std::erase_if(g_watches, [data](const auto& w) { return w.second == data; });
}

bool MessageLoopEnded() { return g_loop_ended.load(); }

bool OnMessageLoopThread() { return g_gui_thread.load() == std::this_thread::get_id(); }

void EndMessageLoop() {
  g_loop_ended.store(true);
  // Ended by a signal, the program is not to wait for anyone on its way
  // out: the quit stays asked for, so the boxes of the shutdown steps
  // answer at once.
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_run_ended_by_signal) {
    g_quit_requested = true;
    g_quit_delivered = true;
  }
}

void SetLateSignalLog(void (*log)(const char* line)) {
  std::lock_guard<std::mutex> hold(g_late_log_lock);
  g_late_log = log;
}

}  // namespace plat
