// TCP connections between programs of this machine: the kernel's socket
// diagnostics (a netlink query by the connection's four ends) tell who owns
// the socket at the other end; the socket tables in /proc/net serve when the
// diagnostics are not available. This process's own socket of a connection
// is the one the server library names.
#include "platform/tcp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/linux/tcp_tables.h"

namespace plat {

namespace {

std::atomic<bool> g_tables_only{false};

bool ParseEndpoint(const std::string& address, int port, TcpEndpoint* out) {
  *out = TcpEndpoint{};
  if (port < 0 || port > 0xFFFF) return false;
  out->port = static_cast<uint16_t>(port);
  if (inet_pton(AF_INET, address.c_str(), out->address) == 1) {
    out->ipv6 = false;
    return true;
  }
  if (inet_pton(AF_INET6, address.c_str(), out->address) == 1) {
    out->ipv6 = true;
    return true;
  }
  return false;
}

// Both ends of a connection, of one address family.
bool ParseEnds(const TcpConnectionEnds& ends, TcpEndpoint* local, TcpEndpoint* remote) {
  return ParseEndpoint(ends.local_address, ends.local_port, local) &&
         ParseEndpoint(ends.remote_address, ends.remote_port, remote) && local->ipv6 == remote->ipv6;
}

// Closes its descriptor when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

enum class Lookup { kFound, kNotFound, kNoDiagnostics };

// Whether the socket diagnostics answer on this system: found out by the
// first query and kept, so that a system without them reads the socket
// tables every time, and one with them never does.
enum class Diagnostics { kUntried, kWorking, kMissing };
std::atomic<Diagnostics> g_diagnostics{Diagnostics::kUntried};

// One exact query of the socket diagnostics for the TCP socket whose own end
// is `self` and whose other end is `peer`.
Lookup DiagnosticsLookup(const TcpEndpoint& self, const TcpEndpoint& peer, TcpSocketEntry* entry) {
  // Each thread keeps its own socket to the diagnostics (a server worker
  // asks once per connection); it closes with the thread.
  thread_local Descriptor nl{-1};
  if (nl.fd < 0) {
    nl.fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl.fd < 0) return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM
                              ? Lookup::kNotFound
                              : Lookup::kNoDiagnostics;
    // The kernel answers at once; the limit only guards against a system
    // that never does.
    timeval limit{1, 0};
    setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  // A reply that came after its query gave up is told apart by its number.
  thread_local uint32_t sequence = 0;
  query.header.nlmsg_seq = ++sequence;
  query.request.sdiag_family = self.ipv6 ? AF_INET6 : AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  query.request.id.idiag_sport = htons(self.port);
  query.request.id.idiag_dport = htons(peer.port);
  const size_t address_bytes = self.ipv6 ? 16 : 4;
  std::memcpy(query.request.id.idiag_src, self.address, address_bytes);
  std::memcpy(query.request.id.idiag_dst, peer.address, address_bytes);
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl.fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof query))
    return Lookup::kNotFound;

  alignas(nlmsghdr) char reply[8192];
  for (int replies = 0; replies < 8; ++replies) {
    ssize_t got;
    do {
      got = recv(nl.fd, reply, sizeof reply, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return Lookup::kNotFound;
    uint32_t left = static_cast<uint32_t>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != query.header.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        // No socket of those ends is "not found"; a kernel that knows no
        // such query (or no diagnostics of TCP) says so with another error.
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        const bool missing = h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
                             (error->error == -EINVAL || error->error == -EOPNOTSUPP ||
                              error->error == -EPROTONOSUPPORT || error->error == -EAFNOSUPPORT);
        return missing ? Lookup::kNoDiagnostics : Lookup::kNotFound;
      }
      if (h->nlmsg_type == NLMSG_DONE) return Lookup::kNotFound;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // Without a connection of those ends the kernel answers with a listener
      // on the one end: only the socket of exactly these ends counts.
      if (m->id.idiag_sport != query.request.id.idiag_sport ||
          m->id.idiag_dport != query.request.id.idiag_dport ||
          std::memcmp(m->id.idiag_src, self.address, address_bytes) != 0 ||
          std::memcmp(m->id.idiag_dst, peer.address, address_bytes) != 0)
        return Lookup::kNotFound;
      entry->uid = m->idiag_uid;
      entry->inode = m->idiag_inode;
      return Lookup::kFound;
    }
  }
  return Lookup::kNotFound;
}

// Looks for the socket in /proc/net/tcp or tcp6, line by line through a
// buffer of fixed size: however large another account makes the machine's
// table, it is never held whole.
bool FindInTcpTableFile(const char* path, const TcpEndpoint& self, const TcpEndpoint& peer, TcpSocketEntry* entry) {
  Descriptor file{open(path, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return false;
  char buffer[8192];
  size_t held = 0;
  bool first = true;  // the first line holds the column names
  for (;;) {
    const ssize_t n = read(file.fd, buffer + held, sizeof buffer - 1 - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    held += static_cast<size_t>(n);
    size_t start = 0;
    for (;;) {
      char* end = static_cast<char*>(std::memchr(buffer + start, '\n', held - start));
      if (end == nullptr) break;
      *end = '\0';
      if (!first && MatchTcpTableLine(buffer + start, self, peer, entry)) return true;
      first = false;
      start = static_cast<size_t>(end - buffer) + 1;
    }
    // A line longer than the buffer is no line of a socket: dropped.
    if (start == 0 && held == sizeof buffer - 1) {
      held = 0;
      continue;
    }
    std::memmove(buffer, buffer + start, held - start);
    held -= start;
  }
}

Lookup FindSocket(const TcpEndpoint& self, const TcpEndpoint& peer, TcpSocketEntry* entry) {
  if (!g_tables_only.load() && g_diagnostics.load() != Diagnostics::kMissing) {
    const Lookup found = DiagnosticsLookup(self, peer, entry);
    if (found != Lookup::kNoDiagnostics) {
      g_diagnostics.store(Diagnostics::kWorking);
      return found;
    }
    Diagnostics untried = Diagnostics::kUntried;
    // Once they have answered, a later odd error is not taken for their absence.
    if (!g_diagnostics.compare_exchange_strong(untried, Diagnostics::kMissing)) return Lookup::kNotFound;
  }
  return FindInTcpTableFile(self.ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", self, peer, entry) ? Lookup::kFound
                                                                                               : Lookup::kNotFound;
}

// The numeric address and port of a socket address of either family.
bool EndpointOf(const sockaddr_storage& address, TcpEndpoint* out) {
  *out = TcpEndpoint{};
  if (address.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
    std::memcpy(out->address, &a->sin_addr, 4);
    out->port = ntohs(a->sin_port);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
    out->ipv6 = true;
    std::memcpy(out->address, &a->sin6_addr, 16);
    out->port = ntohs(a->sin6_port);
    return true;
  }
  return false;
}

bool SameEndpoint(const TcpEndpoint& a, const TcpEndpoint& b) {
  return a.ipv6 == b.ipv6 && a.port == b.port && std::memcmp(a.address, b.address, a.ipv6 ? 16 : 4) == 0;
}

// This process's own descriptor of its socket of the connection, the one
// the ends name, when it is still the connected TCP socket of those ends;
// -1 otherwise.
int OwnSocket(const TcpConnectionEnds& ends) {
  TcpEndpoint local, remote;
  if (ends.socket < 0 || ends.socket > INT32_MAX || !ParseEnds(ends, &local, &remote)) return -1;
  const int fd = static_cast<int>(ends.socket);
  sockaddr_storage self{}, peer{};
  socklen_t self_length = sizeof self, peer_length = sizeof peer;
  TcpEndpoint self_end, peer_end;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_length) != 0 || !EndpointOf(self, &self_end) ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 || !EndpointOf(peer, &peer_end) ||
      !SameEndpoint(self_end, local) || !SameEndpoint(peer_end, remote))
    return -1;
  return fd;
}

// Shuts down `how` of this process's own socket of the connection.
bool ShutDownOwnSocket(const TcpConnectionEnds& ends, int how) {
  const int fd = OwnSocket(ends);
  return fd >= 0 && shutdown(fd, how) == 0;
}

// What a write's bookkeeping in the send buffer may come to beyond its
// bytes: a few buffer heads.
constexpr size_t kSendBufferBookkeeping = 4096;

}  // namespace

bool MatchTcpTableLine(const char* line, const TcpEndpoint& self, const TcpEndpoint& peer, TcpSocketEntry* entry) {
  // sl: local rem st tx:rx tr:when retrnsmt uid timeout inode ...
  char local[64], remote[64];
  unsigned state = 0, uid = 0, inode = 0;
  if (std::sscanf(line, " %*s %63s %63s %x %*s %*s %*s %u %*s %u", local, remote, &state, &uid, &inode) != 5)
    return false;
  TcpEndpoint row_self, row_peer;
  if (!ParseTableEndpoint(local, self.ipv6, &row_self) || !ParseTableEndpoint(remote, self.ipv6, &row_peer) ||
      !SameEndpoint(row_self, self) || !SameEndpoint(row_peer, peer))
    return false;
  entry->uid = uid;
  entry->inode = inode;
  return true;
}

bool FindInTcpTable(const std::string& table, const TcpEndpoint& self, const TcpEndpoint& peer,
                    TcpSocketEntry* entry) {
  size_t line_start = table.find('\n');  // the first line holds the column names
  while (line_start != std::string::npos && line_start < table.size()) {
    ++line_start;
    size_t line_end = table.find('\n', line_start);
    if (line_end == std::string::npos) line_end = table.size();
    const std::string line = table.substr(line_start, line_end - line_start);
    line_start = line_end;
    if (MatchTcpTableLine(line.c_str(), self, peer, entry)) return true;
  }
  return false;
}

bool ParseTableEndpoint(const char* text, bool ipv6, TcpEndpoint* out) {
  *out = TcpEndpoint{};
  out->ipv6 = ipv6;
  const size_t words = ipv6 ? 4 : 1;
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr || static_cast<size_t>(colon - text) != words * 8) return false;
  // Each 32-bit word is printed as the number that its four address bytes
  // make in this machine's byte order; copying the number back gives the bytes.
  for (size_t w = 0; w < words; ++w) {
    char hex[9];
    std::memcpy(hex, text + w * 8, 8);
    hex[8] = '\0';
    char* end = nullptr;
    const uint32_t word = static_cast<uint32_t>(std::strtoul(hex, &end, 16));
    if (end != hex + 8) return false;
    std::memcpy(out->address + w * 4, &word, 4);
  }
  char* end = nullptr;
  const unsigned long port = std::strtoul(colon + 1, &end, 16);
  if (end == colon + 1 || port > 0xFFFF) return false;
  out->port = static_cast<uint16_t>(port);
  return true;
}

SocketUser RemoteSocketUser(const TcpConnectionEnds& ends) {
  TcpEndpoint local, remote;
  if (!ParseEnds(ends, &local, &remote)) return SocketUser::unknown;
  TcpSocketEntry entry;
  if (FindSocket(remote, local, &entry) != Lookup::kFound) return SocketUser::unknown;
  // A socket its program has closed (waiting out the end of the connection)
  // has no inode and is reported as root's: its owner is not known.
  if (entry.inode == 0) return SocketUser::unknown;
  return entry.uid == geteuid() || entry.uid == 0 ? SocketUser::same : SocketUser::other;
}

bool EndSocketReads(const TcpConnectionEnds& ends) { return ShutDownOwnSocket(ends, SHUT_RD); }

// A copy of the socket's descriptor: it stays this socket whatever the
// server library does with its own number meanwhile.
struct OwnSocketReader::Impl {
  int fd = -1;
  ~Impl() {
    if (fd >= 0) close(fd);
  }
};

OwnSocketReader::OwnSocketReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

OwnSocketReader::~OwnSocketReader() = default;

std::unique_ptr<OwnSocketReader> OwnSocketReader::Open(const TcpConnectionEnds& ends) {
  const int number = OwnSocket(ends);
  if (number < 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->fd = fcntl(number, F_DUPFD_CLOEXEC, 0);
  if (impl->fd < 0) return nullptr;
  return std::unique_ptr<OwnSocketReader>(new OwnSocketReader(std::move(impl)));
}

int OwnSocketReader::Read(std::uint8_t* into, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    int wait_ms = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p{impl_->fd, POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) return 0;
    const ssize_t n = recv(impl_->fd, into, size, MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return -1;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return -1;
  }
}

void OwnSocketReader::EndReads() { shutdown(impl_->fd, SHUT_RD); }

bool ShutDownConnection(const TcpConnectionEnds& ends) { return ShutDownOwnSocket(ends, SHUT_RDWR); }

bool SendBufferTakes(intptr_t socket, size_t bytes) {
  if (socket < 0) return true;
  // The send buffer's size and what it holds, counted as the kernel counts
  // them when it decides whether a write still goes in.
  uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof memory;
  if (getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
      length < sizeof(uint32_t) * (SK_MEMINFO_WMEM_QUEUED + 1)) {
    return true;
  }
  const uint64_t size = memory[SK_MEMINFO_SNDBUF];
  const uint64_t queued = memory[SK_MEMINFO_WMEM_QUEUED];
  return queued + bytes + kSendBufferBookkeeping <= size;
}

void WaitForSendRoom(intptr_t socket, uint32_t timeout_ms) {
  constexpr uint32_t kMoment = 2;
  if (socket >= 0) {
    pollfd p{static_cast<int>(socket), POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(timeout_ms)) <= 0) return;
  }
  // Writable (or failed): the buffer may still lack the room asked for.
  const timespec moment{0, static_cast<long>(kMoment) * 1000000L};
  nanosleep(&moment, nullptr);
}

void UseSocketTablesOnlyForTest(bool tables_only) { g_tables_only.store(tables_only); }

}  // namespace plat
