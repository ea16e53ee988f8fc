#include "platform/message_loop.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/c_heap.h"

// This build runs headless and has no windows yet, so its loop is a queue of
// posted work on the GUI thread; console control events (Ctrl+C, closing the
// console) still end the process the system's way.
namespace plat {

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
// On the C heap: the assertion box of another thread is posted here, also
// when the program's own allocator has nothing left.
using PostedWork = std::deque<std::function<void()>, CHeapAllocator<std::function<void()>>>;
PostedWork& Posted() { return StaticObject<PostedWork>(); }  // guarded by g_lock
bool g_quit_requested = false;  // guarded by g_lock
int g_quit_code = 0;            // guarded by g_lock
std::atomic<bool> g_loop_ended{false};
std::atomic<std::thread::id> g_gui_thread{};

}  // namespace

void InitMessageLoop() { g_gui_thread.store(std::this_thread::get_id()); }

int RunMessageLoop() {
  std::unique_lock<std::mutex> hold(g_lock);
  for (;;) {
    if (Posted().empty()) {
      if (g_quit_requested) {
        g_quit_requested = false;
        return g_quit_code;
      }
      g_changed.wait(hold);
      continue;
    }
    PostedWork work;
    work.swap(Posted());
    hold.unlock();
    for (auto& item : work) item();
    hold.lock();
  }
}

void QuitMessageLoop(int code) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_quit_requested) return;
    g_quit_requested = true;
    g_quit_code = code;
  }
  g_changed.notify_all();
}

void PostToMessageLoop(std::function<void()> work) {
  if (g_loop_ended.load()) return;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    Posted().push_back(std::move(work));
  }
  g_changed.notify_all();
}

bool QuitRequested() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_quit_requested;
}

bool OnMessageLoopThread() { return g_gui_thread.load() == std::this_thread::get_id(); }

void EndMessageLoop() { g_loop_ended.store(true); }

}  // namespace plat
