// A bound socket that never listens: the system refuses connections to it,
// and SO_EXCLUSIVEADDRUSE keeps every other socket off its address and port,
// also one that asks to share addresses.
#include "platform/tcp_port_hold.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/udp_socket.h"

namespace plat {

namespace {

// Under Wine a socket is a socket of the host, which Wine binds with address
// reuse whatever the program asks for: a host program that asks for reuse
// too may bind and listen at the same address and port beside the hold
// (measured with Wine 8). So there the hold keeps out only the programs
// that Wine runs.
bool SocketsShareAddressesOnTheHost() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

struct TcpPortHold::Impl {
  SOCKET s = INVALID_SOCKET;
};

TcpPortHold::TcpPortHold() : impl_(std::make_unique<Impl>()) {}

TcpPortHold::~TcpPortHold() { Release(); }

void TcpPortHold::Release() {
  if (impl_->s != INVALID_SOCKET) closesocket(impl_->s);
  impl_->s = INVALID_SOCKET;
}

PortHoldResult TcpPortHold::Hold(const std::string& address, int port) {
  Release();
  if (port <= 0 || port > 0xFFFF || !StartSocketLayer()) return PortHoldResult::kFailed;
  sockaddr_storage storage{};
  int length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u_short>(port));
    length = sizeof *v6;
  } else {
    return PortHoldResult::kFailed;
  }
  const SOCKET s = WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    return WSAGetLastError() == WSAEAFNOSUPPORT ? PortHoldResult::kNoSuchAddress : PortHoldResult::kFailed;
  const DWORD one = 1;
  if ((storage.ss_family == AF_INET6 &&
       setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one) != 0) ||
      setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
    closesocket(s);
    return PortHoldResult::kFailed;
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    const int error = WSAGetLastError();
    closesocket(s);
    // Another socket holding the port exclusively is refused with "access
    // denied".
    if (error == WSAEADDRINUSE || error == WSAEACCES) return PortHoldResult::kTaken;
    if (error == WSAEADDRNOTAVAIL || error == WSAEAFNOSUPPORT) return PortHoldResult::kNoSuchAddress;
    return PortHoldResult::kFailed;
  }
  impl_->s = s;
  return SocketsShareAddressesOnTheHost() ? PortHoldResult::kNotExclusive : PortHoldResult::kHeld;
}

}  // namespace plat
