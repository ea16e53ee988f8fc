/*
 * IPv4 UDP sockets over the POSIX calls, with addresses and ports given and returned in host byte
 * order and turned into network order only inside. Open makes a non-blocking, close-on-exec
 * datagram socket that may send to broadcast addresses; Bind, ReceiveFrom and SendTo then use the
 * handle it stores, and each returns failure while none is open. Because the socket never blocks,
 * a caller waits with WaitReadable before ReceiveFrom. Each system call is retried when a signal
 * interrupts it.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// Zero-filling clears the padding bytes of sockaddr_in; for example port 5000 is stored through
// htons, whatever the host's byte order.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

}  // namespace

// Linux sockets need no start-up step, so this only reports success.
bool StartSocketLayer() { return true; }

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Open() {
  // Closing first means a second Open replaces the old handle instead of leaking it.
  Close();
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  // Without SO_BROADCAST the kernel refuses a sendto to a broadcast address.
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    ::close(fd);
    return false;
  }
  m_handle = fd;
  return true;
}

bool UdpSocket::Bind(uint32_t address, uint16_t port) {
  if (m_handle < 0) return false;
  sockaddr_in sa = MakeAddress(address, port);
  return ::bind(m_handle, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

void UdpSocket::Close() {
  if (m_handle >= 0) ::close(m_handle);
  m_handle = -1;
}

uint16_t UdpSocket::LocalPort() const {
  if (m_handle < 0) return 0;
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  if (::getsockname(m_handle, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

int UdpSocket::WaitReadable(std::chrono::milliseconds timeout) const {
  if (m_handle < 0) return -1;
  pollfd p{static_cast<int>(m_handle), POLLIN, 0};
  long long ms = timeout.count();
  // The timeout is clamped to 0..60000 ms: -5 polls without waiting, 90000 waits 60 s. The result
  // is 1 for readable, 0 for timed out and -1 for an error.
  if (ms < 0) ms = 0;
  if (ms > 60000) ms = 60000;
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(ms));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (r == 0) return 0;
  // An error flag with data still queued counts as readable, so that data can still be read.
  if (p.revents & (POLLERR | POLLNVAL)) return (p.revents & POLLIN) ? 1 : -1;
  return (p.revents & POLLIN) ? 1 : 0;
}

int32_t UdpSocket::ReceiveFrom(uint32_t* address, uint16_t* port, void* buffer, int32_t length) const {
  // A null buffer is accepted only with length 0.
  if (m_handle < 0 || length < 0 || (buffer == nullptr && length > 0)) return -1;
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  socklen_t len = sizeof sa;
  // MSG_TRUNC reports the datagram's real length, so a datagram that did not
  // fit is seen as too long instead of arriving cut.
  ssize_t got;
  do {
    got = ::recvfrom(m_handle, buffer, static_cast<size_t>(length), MSG_TRUNC,
                     reinterpret_cast<sockaddr*>(&sa), &len);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  if (address != nullptr) *address = ntohl(sa.sin_addr.s_addr);
  if (port != nullptr) *port = ntohs(sa.sin_port);
  // With MSG_TRUNC a 1500-byte datagram read into a 1024-byte buffer returns 1500, so a result
  // above `length` means the datagram was cut.
  return got > INT32_MAX ? INT32_MAX : static_cast<int32_t>(got);
}

int32_t UdpSocket::SendTo(uint32_t address, uint16_t port, const void* bytes, int32_t length) const {
  if (m_handle < 0 || length < 0 || (bytes == nullptr && length > 0)) return -1;
  sockaddr_in sa = MakeAddress(address, port);
  ssize_t sent;
  do {
    sent = ::sendto(m_handle, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (sent < 0 && errno == EINTR);
  // The socket is non-blocking, so a full send buffer also comes back as -1.
  if (sent < 0) return -1;
  return static_cast<int32_t>(sent);
}

bool GetHostName(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  if (::gethostname(buffer, size) != 0) {
    // On failure the buffer is left as an empty string.
    buffer[0] = '\0';
    return false;
  }
  // gethostname leaves no terminator when the name is cut.
  buffer[size - 1] = '\0';
  return true;
}

bool ResolveIPv4(const char* text, uint32_t* address) {
  if (text == nullptr || address == nullptr || *text == '\0') return false;
  in_addr a;
  if (::inet_pton(AF_INET, text, &a) == 1) {
    *address = ntohl(a.s_addr);
    return true;
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(text, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  bool found = false;
  for (addrinfo* p = list; p != nullptr; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addr != nullptr) {
      *address = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
      found = true;
      break;
    }
  }
  ::freeaddrinfo(list);
  return found;
}

}  // namespace plat
