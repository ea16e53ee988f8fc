// A bound socket that never listens: the kernel refuses connections to it
// with a reset, and keeps every other socket off its address and port. It
// sets neither SO_REUSEADDR nor SO_REUSEPORT, with which another socket could
// share the port.
#include "platform/tcp_port_hold.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

struct TcpPortHold::Impl {
  int fd = -1;
};

TcpPortHold::TcpPortHold() : impl_(std::make_unique<Impl>()) {}

TcpPortHold::~TcpPortHold() { Release(); }

void TcpPortHold::Release() {
  if (impl_->fd >= 0) close(impl_->fd);
  impl_->fd = -1;
}

PortHoldResult TcpPortHold::Hold(const std::string& address, int port) {
  Release();
  if (port <= 0 || port > 0xFFFF) return PortHoldResult::kFailed;
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    return PortHoldResult::kFailed;
  }
  const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno == EAFNOSUPPORT ? PortHoldResult::kNoSuchAddress : PortHoldResult::kFailed;
  if (storage.ss_family == AF_INET6) {
    const int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    const int error = errno;
    close(fd);
    if (error == EADDRINUSE) return PortHoldResult::kTaken;
    if (error == EADDRNOTAVAIL || error == EAFNOSUPPORT) return PortHoldResult::kNoSuchAddress;
    return PortHoldResult::kFailed;
  }
  impl_->fd = fd;
  return PortHoldResult::kHeld;
}

}  // namespace plat
