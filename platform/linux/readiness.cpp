#include "platform/readiness.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/linux/poll_wait.h"

namespace plat {

WakeEvent::WakeEvent() : handle_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

void WakeEvent::Set() {
  const uint64_t one = 1;
  // A full counter is still readable: nothing more to do then.
  ssize_t r;
  do {
    r = write(static_cast<int>(handle_), &one, sizeof one);
  } while (r < 0 && errno == EINTR);
}

void WakeEvent::Clear() {
  uint64_t count;
  ssize_t r;
  do {
    r = read(static_cast<int>(handle_), &count, sizeof count);
  } while (r < 0 && errno == EINTR);
}

bool WaitForReadable(const WaitHandle* handles, size_t count, uint32_t timeout_ms) {
  // The waiter calls this many times a second with much the same set: keep
  // the poll array between calls.
  thread_local std::vector<pollfd> fds;
  fds.clear();
  for (size_t i = 0; i < count; i++) {
    if (handles[i] >= 0) fds.push_back({static_cast<int>(handles[i]), POLLIN, 0});
  }
  const int64_t deadline = DeadlineAfterMillis(NowNanos(), timeout_ms);
  for (;;) {
    const int64_t left = deadline - NowNanos();
    if (left <= 0) return false;
    timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    const int r = ppoll(fds.data(), fds.size(), &ts, nullptr);
    if (r < 0 && errno == EINTR) continue;
    // A wait that cannot be made still takes its time, so that its caller
    // does not spin.
    if (r < 0) nanosleep(&ts, nullptr);
    return r > 0;
  }
}

}  // namespace plat
