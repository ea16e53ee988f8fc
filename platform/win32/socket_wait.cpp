#include "platform/win32/socket_wait.h"

#include <algorithm>

namespace plat {

int WaitForSocket(SOCKET s, bool write, std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
  const long long micros = std::max<long long>(left, 0);
  timeval limit{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  const int r = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &limit);
  if (r < 0) return -1;
  if (r == 0) return 0;
  return FD_ISSET(s, &ready) ? 1 : -1;
}

}  // namespace plat
