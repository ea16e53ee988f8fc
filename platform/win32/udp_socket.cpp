#include "platform/udp_socket.h"

#include <winsock2.h>

namespace plat {

// Winsock is started once for the process and never stopped: the web server
// and every socket of the program use it until the end.
bool StartSocketLayer() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Datagram sockets are not available in this build: no socket opens, and
// every operation on one fails.
UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Open() { return false; }

bool UdpSocket::Bind(uint32_t, uint16_t) { return false; }

void UdpSocket::Close() { m_handle = -1; }

uint16_t UdpSocket::LocalPort() const { return 0; }

int UdpSocket::WaitReadable(std::chrono::milliseconds) const { return -1; }

int32_t UdpSocket::ReceiveFrom(uint32_t*, uint16_t*, void*, int32_t) const { return -1; }

int32_t UdpSocket::SendTo(uint32_t, uint16_t, const void*, int32_t) const { return -1; }

bool GetHostName(char* buffer, size_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return false;
}

bool ResolveIPv4(const char*, uint32_t*) { return false; }

}  // namespace plat
