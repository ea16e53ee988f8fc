#include "platform/message_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <mutex>

namespace plat {

namespace {

std::mutex g_lock;
GMainLoop* g_loop = nullptr;  // made by InitMessageLoop, kept for the process
bool g_quit_requested = false;
int g_quit_code = 0;
guint g_signal_sources[2] = {0, 0};

// Queued by a quit request. A request that a run already took (it came
// before the run started) leaves its StopLoop behind; that one finds no
// request and does nothing.
gboolean StopLoop(gpointer) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_loop != nullptr && g_quit_requested) g_main_loop_quit(g_loop);
  return G_SOURCE_REMOVE;
}

// The run that returns takes the request with it; the next run waits for a
// new one.
int TakeQuitCode() {
  g_quit_requested = false;
  return g_quit_code;
}

gboolean OnTerminationSignal(gpointer) {
  QuitMessageLoop(1);
  return G_SOURCE_CONTINUE;
}

gboolean RunPosted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void DeletePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void InitMessageLoop() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_loop != nullptr) return;
  g_loop = g_main_loop_new(nullptr, FALSE);
  g_signal_sources[0] = g_unix_signal_add(SIGINT, OnTerminationSignal, nullptr);
  g_signal_sources[1] = g_unix_signal_add(SIGTERM, OnTerminationSignal, nullptr);
}

int RunMessageLoop() {
  GMainLoop* loop;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_loop == nullptr) return 0;
    if (g_quit_requested) return TakeQuitCode();
    loop = g_loop;
  }
  // A quit asked for from here on queues StopLoop, which runs once the loop
  // does: g_main_loop_quit before g_main_loop_run would be forgotten.
  g_main_loop_run(loop);
  std::lock_guard<std::mutex> hold(g_lock);
  return TakeQuitCode();
}

void QuitMessageLoop(int code) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_quit_requested) return;
    g_quit_requested = true;
    g_quit_code = code;
  }
  g_idle_add_full(G_PRIORITY_HIGH, StopLoop, nullptr, nullptr);
}

void PostToMessageLoop(std::function<void()> work) {
  auto* held = new std::function<void()>(std::move(work));
  g_idle_add_full(G_PRIORITY_DEFAULT, RunPosted, held, DeletePosted);
}

void EndMessageLoop() {
  std::lock_guard<std::mutex> hold(g_lock);
  for (guint& id : g_signal_sources) {
    // Removing the last source of a signal gives it back its default action.
    if (id != 0) g_source_remove(id);
    id = 0;
  }
}

}  // namespace plat
