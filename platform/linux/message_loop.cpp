#include "platform/message_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/c_heap.h"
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

std::atomic<bool> g_loop_ended{false};

// The open modal boxes; GUI thread only.
std::vector<std::pair<QuitWatch, void*>> g_watches;

GMainLoop* g_loop = nullptr;  // made by InitMessageLoop, kept for the process
std::atomic<std::thread::id> g_gui_thread{};
guint g_signal_sources[2] = {0, 0};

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

gboolean OnTerminationSignal(gpointer) {
  QuitMessageLoop(1);
  return G_SOURCE_CONTINUE;
}

// The run that returns uses the request up; the next run waits for a new one.
int TakeQuitCode() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_quit_requested = false;
  g_quit_delivered = false;
  return g_quit_code;
}

}  // namespace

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
  g_signal_sources[0] = g_unix_signal_add(SIGINT, OnTerminationSignal, nullptr);
  g_signal_sources[1] = g_unix_signal_add(SIGTERM, OnTerminationSignal, nullptr);
}

int RunMessageLoop() {
  if (g_loop == nullptr) return 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_quit_requested) {
      g_quit_requested = false;
      g_quit_delivered = false;
      return g_quit_code;
    }
  }
  // A quit asked for from here on is seen by Dispatch once the loop runs:
  // g_main_loop_quit before g_main_loop_run would be forgotten.
  g_main_loop_run(g_loop);
  return TakeQuitCode();
}

void QuitMessageLoop(int code) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_quit_requested) return;
    g_quit_requested = true;
    g_quit_code = code;
  }
  g_main_context_wakeup(nullptr);
}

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
  for (guint& id : g_signal_sources) {
    // Removing the last source of a signal gives it back its default action.
    if (id != 0) g_source_remove(id);
    id = 0;
  }
}

}  // namespace plat
