/*
 * Implements the loopback TCP helpers with Winsock, storing each SOCKET in the integer Socket
 * type. Each function that creates a socket first makes sure Winsock is started. Accepting needs
 * no such check, because it works only on a socket created after startup. On any failure the
 * function closes what it opened and returns kNoSocket.
 */
#include "tests/support/test_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace testsupport {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Winsock is started once, on first use, for the rest of the process.
bool Started() {
  // The function-local static runs WSAStartup only once, even with several threads, and keeps its
  // result.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET AsSocket(Socket s) { return static_cast<SOCKET>(s); }

// Winsock takes int lengths, so sizes are capped at 2^30; callers that loop on the returned count
// send or receive the rest in further calls.
int Clamp(size_t n) { return static_cast<int>(std::min<size_t>(n, 1u << 30)); }

}  // namespace

Socket ListenOnLoopback(uint16_t port, int backlog, uint16_t* bound) {
  if (!Started()) return kNoSocket;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in addr = Loopback(port);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, backlog) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  *bound = ntohs(addr.sin_port);
  return static_cast<Socket>(s);
}

Socket AcceptConnection(Socket listener) {
  const SOCKET s = accept(AsSocket(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

Socket ConnectToLoopback(int port, int receive_buffer) {
  if (!Started()) return kNoSocket;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  if (receive_buffer > 0)
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer), sizeof receive_buffer);
  sockaddr_in addr = Loopback(static_cast<uint16_t>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  return static_cast<Socket>(s);
}

bool WaitReadable(Socket s, int wait_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(AsSocket(s), &readable);
  // The limit splits milliseconds into seconds and microseconds: 1500 gives 1 second and 500000
  // microseconds.
  timeval limit{wait_ms / 1000, (wait_ms % 1000) * 1000};
  // select returns 0 on timeout and SOCKET_ERROR on failure, so both read as not readable; Winsock
  // ignores its first argument.
  return select(0, &readable, nullptr, nullptr, &limit) > 0;
}

long SendSome(Socket s, const void* bytes, size_t length) {
  // No flag is needed here, because Winsock raises no signal on a send to a closed peer.
  return send(AsSocket(s), static_cast<const char*>(bytes), Clamp(length), 0);
}

long ReceiveSome(Socket s, void* buffer, size_t size) {
  return recv(AsSocket(s), static_cast<char*>(buffer), Clamp(size), 0);
}

void ShutDownSending(Socket s) { shutdown(AsSocket(s), SD_SEND); }

void CloseSocket(Socket s) {
  if (s != kNoSocket) closesocket(AsSocket(s));
}

}  // namespace testsupport
