#include "platform/win32/socket_wait.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/c_heap.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// The events that change what SocketReadyNow tells. The write side includes
// the end of a connection being made (its failure included); both include
// the end of the connection.
long EventsFor(bool write) { return write ? FD_WRITE | FD_CONNECT | FD_CLOSE : FD_READ | FD_CLOSE; }

// A wait in progress on a socket, and whether WakeSocketWaits ended it.
struct Waiting {
  SOCKET socket;
  HANDLE changed;
  bool woken;
};

// The waits in progress. Never destroyed: threads may wait while the process
// ends.
struct Waits {
  std::mutex lock;
  std::vector<Waiting*, CHeapAllocator<Waiting*>> now;  // guarded by lock
};
Waits& TheWaits() { return StaticObject<Waits>(); }

// Keeps a wait in the list while it lasts.
class Listed {
 public:
  explicit Listed(Waiting* w) : w_(w) {
    Waits& waits = TheWaits();
    std::lock_guard<std::mutex> hold(waits.lock);
    waits.now.push_back(w_);
  }
  ~Listed() {
    Waits& waits = TheWaits();
    std::lock_guard<std::mutex> hold(waits.lock);
    std::erase(waits.now, w_);
  }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;
  bool Woken() const {
    Waits& waits = TheWaits();
    std::lock_guard<std::mutex> hold(waits.lock);
    return w_->woken;
  }

 private:
  Waiting* w_;
};

}  // namespace

int SocketReadyNow(SOCKET s, bool write) {
  // A zero time-out: the system answers from the socket's state at once and
  // sets no timer.
  timeval now{0, 0};
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  // select, not WSAPoll: the latter does not report a connection that failed
  // on older systems.
  const int r = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &now);
  if (r < 0) return -1;
  if (r == 0) return 0;
  return FD_ISSET(s, &ready) ? 1 : -1;
}

DWORD MillisecondsUntil(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

int WaitForSocket(SOCKET s, bool write, Clock::time_point deadline, HANDLE wake) {
  int ready = SocketReadyNow(s, write);
  if (ready != 0 || MillisecondsUntil(deadline) == 0) return ready;
  const HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (changed == nullptr) return -1;
  if (WSAEventSelect(s, changed, EventsFor(write)) != 0) {
    CloseHandle(changed);
    return -1;
  }
  {
    // Listed only while the event is open: a wake never sets a closed handle.
    Waiting waiting{s, changed, false};
    const Listed listed(&waiting);
    const HANDLE events[2] = {changed, wake};
    const DWORD count = wake != nullptr ? 2 : 1;
    for (;;) {
      // Looked at after the selection is in place: a change from here on sets
      // the event. (On the write side the system records only a change, or
      // the state at the selection; this look covers the state before it.)
      ready = SocketReadyNow(s, write);
      if (ready != 0) break;
      const DWORD woke = WaitForMultipleObjects(count, events, FALSE, MillisecondsUntil(deadline));
      if (woke != WAIT_OBJECT_0) {
        // The deadline, or the wake.
        ready = woke == WAIT_TIMEOUT ? SocketReadyNow(s, write) : woke == WAIT_OBJECT_0 + 1 ? 0 : -1;
        break;
      }
      if (listed.Woken()) break;
      // Takes the events recorded and resets the event for the next ones.
      WSANETWORKEVENTS recorded;
      if (WSAEnumNetworkEvents(s, changed, &recorded) != 0) {
        ready = -1;
        break;
      }
    }
  }
  WSAEventSelect(s, nullptr, 0);
  CloseHandle(changed);
  return ready;
}

void WakeSocketWaits(SOCKET s) {
  Waits& waits = TheWaits();
  std::lock_guard<std::mutex> hold(waits.lock);
  for (Waiting* w : waits.now) {
    if (w->socket != s) continue;
    w->woken = true;
    SetEvent(w->changed);
  }
}

}  // namespace plat
