// TCP connections between programs of this machine: the system's table of
// connections tells which process holds the other end, and that process's
// token tells its user. This process's own socket of a connection is found
// among its handles.
#include "platform/tcp_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/udp_socket.h"

namespace plat {

namespace {

struct Endpoint {
  int family = AF_INET;
  uint8_t address[16] = {};
  uint16_t port = 0;
};

size_t AddressBytes(int family) { return family == AF_INET6 ? 16 : 4; }

bool ParseEndpoint(const std::string& address, int port, Endpoint* out) {
  *out = Endpoint{};
  if (port < 0 || port > 0xFFFF || !StartSocketLayer()) return false;
  out->port = static_cast<uint16_t>(port);
  if (inet_pton(AF_INET, address.c_str(), out->address) == 1) {
    out->family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, address.c_str(), out->address) == 1) {
    out->family = AF_INET6;
    return true;
  }
  return false;
}

// Both ends of a connection, of one address family.
bool ParseEnds(const TcpConnectionEnds& ends, Endpoint* local, Endpoint* remote) {
  return ParseEndpoint(ends.local_address, ends.local_port, local) &&
         ParseEndpoint(ends.remote_address, ends.remote_port, remote) && local->family == remote->family;
}

bool SameEnd(const Endpoint& end, int family, const void* address, DWORD port_in_network_order) {
  return end.family == family && std::memcmp(end.address, address, AddressBytes(family)) == 0 &&
         ntohs(static_cast<u_short>(port_in_network_order)) == end.port;
}

// The table of connections of one family; empty when it cannot be read. The
// table of connections only, not of every socket: the latter takes seconds
// on a busy machine under Wine.
std::vector<uint8_t> ConnectionTable(int family) {
  std::vector<uint8_t> table(16384);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(table.size());
    const DWORD r =
        GetExtendedTcpTable(table.data(), &size, FALSE, static_cast<ULONG>(family), TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (r == NO_ERROR) return table;
    if (r != ERROR_INSUFFICIENT_BUFFER) break;
    // Connections come and go between the two calls: some room to spare.
    table.resize(size + size / 4 + 1024);
  }
  return {};
}

// The process that holds the socket whose own end is `self` and whose other
// end is `peer`; 0 when there is none, or none any more (a closed socket
// waiting out the end of the connection belongs to no process).
DWORD OwnerOf(const Endpoint& self, const Endpoint& peer) {
  const std::vector<uint8_t> bytes = ConnectionTable(self.family);
  if (bytes.empty()) return 0;
  if (self.family == AF_INET) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      if (SameEnd(self, AF_INET, &row.dwLocalAddr, row.dwLocalPort) &&
          SameEnd(peer, AF_INET, &row.dwRemoteAddr, row.dwRemotePort))
        return row.dwOwningPid;
    }
    return 0;
  }
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(bytes.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    if (SameEnd(self, AF_INET6, row.ucLocalAddr, row.dwLocalPort) &&
        SameEnd(peer, AF_INET6, row.ucRemoteAddr, row.dwRemotePort))
      return row.dwOwningPid;
  }
  return 0;
}

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr) CloseHandle(h);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The user (its security identifier) whose token the process runs with;
// empty when the process cannot be looked at.
std::vector<uint8_t> TokenUserOf(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  OwnedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<uint8_t> user(size);
  if (!GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return {};
  return user;
}

PSID SidOf(std::vector<uint8_t>& token_user) { return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid; }

bool Matches(const sockaddr_storage& address, const Endpoint& end) {
  if (address.ss_family == AF_INET && end.family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    return ntohs(a.sin_port) == end.port && std::memcmp(&a.sin_addr, end.address, 4) == 0;
  }
  if (address.ss_family == AF_INET6 && end.family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    return ntohs(a.sin6_port) == end.port && std::memcmp(&a.sin6_addr, end.address, 16) == 0;
  }
  return false;
}

// The socket of this process with these two ends, or INVALID_SOCKET. The
// system offers no list of a process's sockets: its handle values (multiples
// of 4 from 4) are tried in turn. Winsock answers for a handle that is no
// socket without looking further. The system hands out the lowest free
// values first, so the search ends once it has passed as many handles as the
// process holds; where the count is not known (Wine), after a long run of
// free values.
SOCKET OwnSocket(const Endpoint& local, const Endpoint& remote) {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count)) count = 0;
  // Handles opened meanwhile by other threads may lie beyond the count.
  const DWORD enough = count + 256;
  constexpr uintptr_t kLastValue = uintptr_t{1} << 24;
  constexpr uintptr_t kLongestFreeRun = 1024 * 4;
  DWORD seen = 0;
  uintptr_t last_used = 0;
  for (uintptr_t value = 4; value < kLastValue; value += 4) {
    if (count > 0 ? seen >= enough : value - last_used > kLongestFreeRun) break;
    DWORD flags = 0;
    if (!GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) continue;
    ++seen;
    last_used = value;
    const SOCKET s = static_cast<SOCKET>(value);
    sockaddr_storage address{};
    int length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 || !Matches(address, local)) continue;
    length = sizeof address;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 || !Matches(address, remote)) continue;
    return s;
  }
  return INVALID_SOCKET;
}

// Shuts down `how` of this process's own socket of the connection. That
// alone wakes nobody on this system: a thread waiting on the socket (the web
// server waits for it to become readable or writable before every read and
// write) is woken by cancelling the socket's pending operations, and its
// wait fails. Bytes that come after the reads were ended reset the
// connection.
bool ShutDownOwnSocket(const TcpConnectionEnds& ends, int how) {
  Endpoint local, remote;
  if (!ParseEnds(ends, &local, &remote)) return false;
  const SOCKET s = OwnSocket(local, remote);
  if (s == INVALID_SOCKET || shutdown(s, how) != 0) return false;
  CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
  return true;
}

}  // namespace

SocketUser RemoteSocketUser(const TcpConnectionEnds& ends) {
  Endpoint local, remote;
  if (!ParseEnds(ends, &local, &remote)) return SocketUser::unknown;
  // The remote socket's own end is the connection's remote end. Under Wine a
  // program that is not a Windows program has no process here (0).
  const DWORD pid = OwnerOf(remote, local);
  if (pid == 0) return SocketUser::unknown;
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return SocketUser::unknown;
  std::vector<uint8_t> theirs = TokenUserOf(process.get());
  std::vector<uint8_t> ours = TokenUserOf(GetCurrentProcess());
  if (theirs.empty() || ours.empty()) return SocketUser::unknown;
  return EqualSid(SidOf(theirs), SidOf(ours)) ? SocketUser::same : SocketUser::other;
}

bool EndSocketReads(const TcpConnectionEnds& ends) { return ShutDownOwnSocket(ends, SD_RECEIVE); }

bool ShutDownConnection(const TcpConnectionEnds& ends) { return ShutDownOwnSocket(ends, SD_BOTH); }

// No accepted connection is found, so none is shown or shut down here: the
// owner check of each request (RemoteSocketUser) still refuses them all.
void CheckNewConnections(const std::string&, int, const std::function<bool(const TcpConnectionEnds&)>&) {}

intptr_t FindConnectionSocket(const TcpConnectionEnds&) { return -1; }

// Without a socket found, nothing can be measured: a send is taken as whole.
bool SendBufferTakes(intptr_t, size_t) { return true; }

void WaitForSendRoom(intptr_t, uint32_t) {}

// No socket of a connection is read directly yet.
struct OwnSocketReader::Impl {};

OwnSocketReader::OwnSocketReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

OwnSocketReader::~OwnSocketReader() = default;

std::unique_ptr<OwnSocketReader> OwnSocketReader::Open(const TcpConnectionEnds&) { return nullptr; }

int OwnSocketReader::Read(std::uint8_t*, std::size_t, std::chrono::steady_clock::time_point) { return -1; }

void OwnSocketReader::EndReads() {}

}  // namespace plat
