#include "platform/timer_event.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/c_heap.h"

namespace plat {

namespace {

using Steady = std::chrono::steady_clock;  // CLOCK_MONOTONIC

struct Event {
  Steady::time_point due;
  TimerEventCallback callback;
  void* user_data;
};

// The events of the process and the one thread that runs their callbacks.
// Never destroyed, so that events still armed during static destruction find
// it intact.
struct TimerState {
  std::mutex guard;
  std::condition_variable changed;  // an event armed or killed, or a callback done
  std::map<uint32_t, Event> armed;
  uint32_t next_id = 1;
  uint32_t running = 0;  // id of the callback running now, 0 for none
  bool thread_started = false;
  std::thread::id thread_id;
};

TimerState& State() { return StaticObject<TimerState>(); }

void RunTimerThread() {
  TimerState& s = State();
  std::unique_lock<std::mutex> lock(s.guard);
  for (;;) {
    if (s.armed.empty()) {
      s.changed.wait(lock);
      continue;
    }
    auto next = s.armed.begin();
    for (auto it = s.armed.begin(); it != s.armed.end(); ++it) {
      if (it->second.due < next->second.due) next = it;
    }
    // A copy: the event may be killed while the thread waits.
    Steady::time_point due = next->second.due;
    if (Steady::now() < due) {
      s.changed.wait_until(lock, due);
      continue;
    }
    uint32_t id = next->first;
    Event event = next->second;
    s.armed.erase(next);
    s.running = id;
    lock.unlock();
    event.callback(id, event.user_data);
    lock.lock();
    s.running = 0;
    s.changed.notify_all();
  }
}

}  // namespace

uint32_t SetTimerEvent(uint32_t delay_ms, uint32_t, TimerEventCallback callback, void* user_data) {
  if (callback == nullptr) return 0;
  TimerState& s = State();
  std::lock_guard<std::mutex> hold(s.guard);
  if (!s.thread_started) {
    try {
      std::thread thread(RunTimerThread);
      s.thread_id = thread.get_id();
      thread.detach();
    } catch (const std::system_error&) {
      return 0;
    }
    s.thread_started = true;
  }
  uint32_t id = s.next_id;
  // Ids stay unique: skip 0 and any id still in use after a wrap.
  while (id == 0 || id == s.running || s.armed.count(id) != 0) ++id;
  s.next_id = id + 1;
  s.armed[id] = Event{Steady::now() + std::chrono::milliseconds(delay_ms), callback, user_data};
  s.changed.notify_all();
  return id;
}

bool KillTimerEvent(uint32_t event_id) {
  if (event_id == 0) return false;
  TimerState& s = State();
  std::unique_lock<std::mutex> lock(s.guard);
  bool found = s.armed.erase(event_id) != 0;
  if (s.running == event_id) {
    found = true;
    if (std::this_thread::get_id() != s.thread_id) {
      s.changed.wait(lock, [&] { return s.running != event_id; });
    }
  }
  s.changed.notify_all();
  return found;
}

}  // namespace plat
