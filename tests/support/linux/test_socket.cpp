/*
 * Implements the loopback TCP helpers with POSIX sockets, handing out file descriptors as Socket
 * values. Every socket is made close-on-exec, so a program the test starts inherits none of them.
 * On any failure the function closes what it opened and returns kNoSocket.
 */
#include "tests/support/test_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port and address go in network byte order; INADDR_LOOPBACK is 127.0.0.1.
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

Socket ListenOnLoopback(uint16_t port, int backlog, uint16_t* bound) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in addr = Loopback(port);
  socklen_t len = sizeof addr;
  // Port 0 asks the system for any free port, so getsockname reads back the one it picked; *bound
  // is set only on success.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return kNoSocket;
  }
  *bound = ntohs(addr.sin_port);
  return fd;
}

Socket AcceptConnection(Socket listener) {
  const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

Socket ConnectToLoopback(int port, int receive_buffer) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  // The buffer size is set before connect so it applies from the start of the connection.
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr = Loopback(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return kNoSocket;
  }
  return fd;
}

bool WaitReadable(Socket s, int wait_ms) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  // poll gives 0 on timeout and -1 on failure, so both read as not readable.
  return poll(&p, 1, wait_ms) > 0;
}

long SendSome(Socket s, const void* bytes, size_t length) {
  // MSG_NOSIGNAL makes a send to a closed peer return -1 instead of raising SIGPIPE.
  return send(static_cast<int>(s), bytes, length, MSG_NOSIGNAL);
}

long ReceiveSome(Socket s, void* buffer, size_t size) { return recv(static_cast<int>(s), buffer, size, 0); }

void ShutDownSending(Socket s) { shutdown(static_cast<int>(s), SHUT_WR); }

void CloseSocket(Socket s) {
  if (s != kNoSocket) close(static_cast<int>(s));
}

}  // namespace testsupport
