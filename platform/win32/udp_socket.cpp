#include "platform/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace plat {

namespace {

// Off, a datagram's ICMP "port unreachable" would come back as a failing
// receive on the socket that sent it.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

// Winsock has no way to tell a datagram's full length without taking it, so
// each one is taken into a buffer that holds the largest there can be.
constexpr int kLargestDatagram = 65536;

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

SOCKET AsSocket(intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

// Winsock is started once for the process and never stopped: the web server
// and every socket of the program use it until the end.
bool StartSocketLayer() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Open() {
  Close();
  if (!StartSocketLayer()) return false;
  // Not inherited by programs this one starts.
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
  if (s == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  BOOL on = TRUE;
  BOOL reset = FALSE;
  DWORD ignored = 0;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    closesocket(s);
    return false;
  }
  WSAIoctl(s, SIO_UDP_CONNRESET, &reset, sizeof reset, nullptr, 0, &ignored, nullptr, nullptr);
  m_handle = static_cast<intptr_t>(s);
  return true;
}

bool UdpSocket::Bind(uint32_t address, uint16_t port) {
  if (!IsOpen()) return false;
  sockaddr_in sa = MakeAddress(address, port);
  return ::bind(AsSocket(m_handle), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

void UdpSocket::Close() {
  if (IsOpen()) closesocket(AsSocket(m_handle));
  m_handle = -1;
}

uint16_t UdpSocket::LocalPort() const {
  if (!IsOpen()) return 0;
  sockaddr_in sa;
  int len = sizeof sa;
  if (::getsockname(AsSocket(m_handle), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

int UdpSocket::WaitReadable(std::chrono::milliseconds timeout) const {
  if (!IsOpen()) return -1;
  long long ms = timeout.count();
  if (ms < 0) ms = 0;
  if (ms > 60000) ms = 60000;
  WSAPOLLFD p{AsSocket(m_handle), POLLRDNORM, 0};
  const int r = WSAPoll(&p, 1, static_cast<INT>(ms));
  if (r < 0) return -1;
  if (r == 0) return 0;
  if (p.revents & (POLLERR | POLLNVAL)) return (p.revents & POLLRDNORM) ? 1 : -1;
  return (p.revents & POLLRDNORM) ? 1 : 0;
}

int32_t UdpSocket::ReceiveFrom(uint32_t* address, uint16_t* port, void* buffer, int32_t length) const {
  if (!IsOpen() || length < 0 || (buffer == nullptr && length > 0)) return -1;
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  int len = sizeof sa;
  // The full datagram, so that one that did not fit is seen as too long
  // instead of arriving cut.
  thread_local char whole[kLargestDatagram];
  const int got = ::recvfrom(AsSocket(m_handle), whole, kLargestDatagram, 0, reinterpret_cast<sockaddr*>(&sa), &len);
  if (got < 0) return -1;
  std::memcpy(buffer, whole, static_cast<size_t>(got < length ? got : length));
  if (address != nullptr) *address = ntohl(sa.sin_addr.s_addr);
  if (port != nullptr) *port = ntohs(sa.sin_port);
  return got;
}

int32_t UdpSocket::SendTo(uint32_t address, uint16_t port, const void* bytes, int32_t length) const {
  if (!IsOpen() || length < 0 || (bytes == nullptr && length > 0)) return -1;
  sockaddr_in sa = MakeAddress(address, port);
  const int sent = ::sendto(AsSocket(m_handle), static_cast<const char*>(bytes), length, 0,
                            reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  return sent < 0 ? -1 : sent;
}

bool GetHostName(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = '\0';
  if (!StartSocketLayer()) return false;
  char name[256];
  if (::gethostname(name, sizeof name) != 0) return false;
  name[sizeof name - 1] = '\0';
  std::strncpy(buffer, name, size - 1);
  buffer[size - 1] = '\0';
  return true;
}

bool ResolveIPv4(const char* text, uint32_t* address) {
  if (text == nullptr || address == nullptr || *text == '\0' || !StartSocketLayer()) return false;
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
