/*
 * A non-blocking IPv4 TCP client over Winsock. Connect resolves the host, starts the connection
 * and waits on the socket's events until it is made. SendAll and Receive try the call at once, and
 * on WSAEWOULDBLOCK they wait with WaitForSocket until the deadline taken at the start of the
 * call. The socket is kept in handle_, which is -1 while closed, and each Connect closes the
 * previous socket first.
 */
#include "platform/tcp_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/common/name_lookup.h"
#include "platform/win32/socket_wait.h"
#include "platform/udp_socket.h"

namespace plat {

namespace {

using SteadyClock = std::chrono::steady_clock;

SOCKET AsSocket(intptr_t handle) { return static_cast<SOCKET>(handle); }

SteadyClock::time_point DeadlineAfter(uint32_t timeout_ms) {
  return SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
}

}  // namespace

TcpClient::~TcpClient() { Close(); }

void TcpClient::Close() {
  if (handle_ != -1) ::closesocket(AsSocket(handle_));
  handle_ = -1;
}

bool TcpClient::Connect(const char* host, uint16_t port, uint32_t timeout_ms) {
  Close();
  if (host == nullptr || *host == '\0' || !StartSocketLayer()) return false;
  // The deadline counts from before the name lookup, so time the lookup spends is taken from the
  // wait for the connection.
  const auto deadline = DeadlineAfter(timeout_ms);
  uint32_t address = 0;
  if (!ResolveWithin(host, timeout_ms, &address)) return false;

  // Not inherited by the programs this one starts.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    ::closesocket(s);
    return false;
  }
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  int r = ::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  // A non-blocking connect reports WSAEWOULDBLOCK while it is in progress. A writable socket alone
  // does not prove the connection was made, so SO_ERROR is read as well and must be 0.
  if (r != 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
    // The connection is being made: waited for on the socket's events.
    int error = 0;
    int len = sizeof error;
    r = WaitForSocket(s, true, deadline) == 1 &&
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) == 0 && error == 0
            ? 0
            : -1;
  }
  if (r != 0) {
    ::closesocket(s);
    return false;
  }
  handle_ = static_cast<intptr_t>(s);
  return true;
}

bool TcpClient::SendAll(const void* bytes, uint32_t length, uint32_t timeout_ms) {
  if (handle_ == -1) return false;
  const auto deadline = DeadlineAfter(timeout_ms);
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    // Each send is capped at 2^30 bytes so that the count fits in an int.
    const int chunk = static_cast<int>(std::min<uint32_t>(length, 1u << 30));
    const int n = ::send(AsSocket(handle_), p, chunk, 0);
    if (n > 0) {
      p += n;
      length -= static_cast<uint32_t>(n);
      continue;
    }
    // A full send buffer waits until the socket is writable again, within the one deadline for the
    // whole call. A send of 0 or any other error returns false, and some bytes may already have
    // gone out.
    if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK && WaitForSocket(AsSocket(handle_), true, deadline) == 1) continue;
    return false;
  }
  return true;
}

int32_t TcpClient::Receive(void* buffer, uint32_t size, uint32_t timeout_ms) {
  if (handle_ == -1 || buffer == nullptr || size == 0) return -1;
  const auto deadline = DeadlineAfter(timeout_ms);
  const int chunk = static_cast<int>(std::min<uint32_t>(size, 1u << 30));
  for (;;) {
    const int n = ::recv(AsSocket(handle_), static_cast<char*>(buffer), chunk, 0);
    // 0 means the peer has ended its stream.
    if (n >= 0) return n;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    const int ready = WaitForSocket(AsSocket(handle_), false, deadline);
    // A time-out returns kNothingYet, kept apart from the -1 of a failure.
    if (ready == 0) return kNothingYet;
    if (ready < 0) return -1;
  }
}

}  // namespace plat
