// Waiting on a descriptor until a monotonic deadline, for the device layers.
#pragma once

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace plat {

inline int64_t NowNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline int64_t DeadlineAfterMillis(int64_t start, uint64_t millis) {
  return start + static_cast<int64_t>(millis) * 1000000;
}

// Waits for `events` on `fd` until the monotonic `deadline`. Returns the
// poll events seen, 0 on time-out, -1 on a failure.
inline int WaitUntil(int fd, short events, int64_t deadline) {
  for (;;) {
    int64_t left = deadline - NowNanos();
    if (left <= 0) return 0;
    timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    pollfd p{fd, events, 0};
    int r = ppoll(&p, 1, &ts, nullptr);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    return p.revents;
  }
}

}  // namespace plat
