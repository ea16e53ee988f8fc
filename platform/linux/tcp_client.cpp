/*
 * Connects to an IPv4 TCP server and moves bytes over one non-blocking socket held in `handle_`,
 * -1 while none is open. Each call turns its `timeout_ms` into a steady-clock deadline, and
 * `WaitFor` polls the socket until that deadline whenever the kernel cannot act at once. `Connect`
 * must succeed before `SendAll` or `Receive` do anything.
 */
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/common/name_lookup.h"

namespace plat {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, 0 when it has passed.
int MillisLeft(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until `deadline`: 1 ready, 0 time-out, -1 failure.
int WaitFor(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // A deadline already passed gives a time-out of 0, so the socket is still checked once.
    const int r = ::poll(&p, 1, MillisLeft(deadline));
    if (r > 0) return 1;
    if (r == 0) return 0;
    // An interrupted poll retries with the time left recomputed.
    if (errno != EINTR) return -1;
  }
}

SteadyClock::time_point DeadlineAfter(uint32_t timeout_ms) {
  return SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
}

}  // namespace

TcpClient::~TcpClient() { Close(); }

void TcpClient::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

bool TcpClient::Connect(const char* host, uint16_t port, uint32_t timeout_ms) {
  Close();
  if (host == nullptr || *host == '\0') return false;
  // The deadline is taken before name resolution, so resolving eats into the connect wait: with
  // 1000 ms and a 300 ms lookup, the poll waits at most about 700 ms.
  const auto deadline = DeadlineAfter(timeout_ms);
  uint32_t address = 0;
  if (!ResolveWithin(host, timeout_ms, &address)) return false;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return false;
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  // A non-blocking connect finishes later; writability marks the end, and `SO_ERROR` tells whether
  // it succeeded.
  if (r != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    int error = 0;
    socklen_t len = sizeof error;
    r = WaitFor(fd, POLLOUT, deadline) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0
            ? 0
            : -1;
  }
  if (r != 0) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool TcpClient::SendAll(const void* bytes, uint32_t length, uint32_t timeout_ms) {
  if (handle_ < 0) return false;
  const auto deadline = DeadlineAfter(timeout_ms);
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    // `MSG_NOSIGNAL` makes a write to a closed peer fail instead of raising `SIGPIPE`.
    const ssize_t n = ::send(handle_, p, length, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      length -= static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(handle_, POLLOUT, deadline) == 1)
      continue;
    // A failure or time-out part way leaves the bytes already sent on the wire.
    return false;
  }
  return true;
}

int32_t TcpClient::Receive(void* buffer, uint32_t size, uint32_t timeout_ms) {
  if (handle_ < 0 || buffer == nullptr || size == 0) return -1;
  const auto deadline = DeadlineAfter(timeout_ms);
  for (;;) {
    const ssize_t n = ::recv(handle_, buffer, size, 0);
    // A return of 0 means the peer closed its side, as distinct from `kNothingYet`.
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const int ready = WaitFor(handle_, POLLIN, deadline);
    if (ready == 0) return kNothingYet;
    if (ready < 0) return -1;
  }
}

}  // namespace plat
