// TCP connections between programs of this machine: the kernel's socket
// diagnostics (a netlink query by the connection's four ends) tell who owns
// a socket and which one it is; the socket tables in /proc/net serve when the
// diagnostics are not available.
#include "platform/tcp_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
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

enum class Lookup { kFound, kNotFound };

// One exact query of the socket diagnostics for the TCP socket whose own end
// is `self` and whose other end is `peer`.
Lookup DiagnosticsLookup(const TcpEndpoint& self, const TcpEndpoint& peer, TcpSocketEntry* entry) {
  Descriptor nl{socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (nl.fd < 0) return Lookup::kNotFound;
  // The kernel answers at once; the limit only guards against a system that
  // never does.
  timeval limit{1, 0};
  setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = 1;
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
  ssize_t got;
  do {
    got = recv(nl.fd, reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return Lookup::kNotFound;
  uint32_t left = static_cast<uint32_t>(got);
  for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return Lookup::kNotFound;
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
  return Lookup::kNotFound;
}

// The whole text of a /proc file (they report a size of 0, so it is read to
// its end); empty when it cannot be read.
std::string ReadProcFile(const char* path) {
  std::string text;
  Descriptor file{open(path, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = read(file.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

Lookup FindSocket(const TcpEndpoint& self, const TcpEndpoint& peer, TcpSocketEntry* entry) {
  // The diagnostics may be missing (a kernel without them) and then answer
  // like a search that found nothing: the tables have the last word.
  if (!g_tables_only.load() && DiagnosticsLookup(self, peer, entry) == Lookup::kFound)
    return Lookup::kFound;
  const std::string table = ReadProcFile(self.ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  return FindInTcpTable(table, self, peer, entry) ? Lookup::kFound : Lookup::kNotFound;
}

// Calls `each` (descriptor number, inode) for every socket descriptor of this
// process until it answers true. What a descriptor is comes from its link in
// /proc/self/fd ("socket:[inode]"): nothing of a descriptor that another
// thread may be closing is touched.
template <typename Each>
void ForEachOwnSocket(Each each) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  const int own = dirfd(fds);
  while (const dirent* e = readdir(fds)) {
    char* end = nullptr;
    const long number = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || number == own) continue;
    char target[64];
    const ssize_t n = readlinkat(own, e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long long inode = 0;
    if (std::sscanf(target, "socket:[%llu]", &inode) == 1 && inode != 0 && each(static_cast<int>(number), inode))
      break;
  }
  closedir(fds);
}

// The descriptor of this process that holds the socket with that inode, or -1.
int DescriptorOfSocket(uint64_t inode) {
  int found = -1;
  ForEachOwnSocket([&](int number, uint64_t socket_inode) {
    if (socket_inode != inode) return false;
    found = number;
    return true;
  });
  return found;
}

// The inode of this process's own socket of the connection: its socket_id,
// or the one the socket tables give for its ends; 0 when there is none.
uint64_t OwnSocketInode(const TcpConnectionEnds& ends) {
  if (ends.socket_id != 0) return ends.socket_id;
  TcpEndpoint local, remote;
  if (!ParseEnds(ends, &local, &remote)) return 0;
  TcpSocketEntry entry;
  if (FindSocket(local, remote, &entry) != Lookup::kFound) return 0;
  return entry.inode;
}

// This process's own descriptor of its socket of the connection, or -1.
int OwnSocket(const TcpConnectionEnds& ends) {
  const uint64_t inode = OwnSocketInode(ends);
  return inode != 0 ? DescriptorOfSocket(inode) : -1;
}

// Shuts down `how` of this process's own socket of the connection.
bool ShutDownOwnSocket(const TcpConnectionEnds& ends, int how) {
  const int fd = OwnSocket(ends);
  return fd >= 0 && shutdown(fd, how) == 0;
}

// What a write's bookkeeping in the send buffer may come to beyond its
// bytes: a few buffer heads.
constexpr size_t kSendBufferBookkeeping = 4096;

// The numeric address and port of a socket address of either family.
bool EndpointOf(const sockaddr_storage& address, std::string* text, int* port) {
  char buffer[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &a->sin_addr, buffer, sizeof buffer);
    *port = ntohs(a->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &a->sin6_addr, buffer, sizeof buffer);
    *port = ntohs(a->sin6_port);
  } else {
    return false;
  }
  *text = buffer;
  return true;
}

// The sockets already shown by CheckNewConnections (and every other socket
// it looked at), by inode, as of its last look.
std::mutex g_check_lock;
std::unordered_set<uint64_t> g_looked_at;

}  // namespace

bool FindInTcpTable(const std::string& table, const TcpEndpoint& self, const TcpEndpoint& peer,
                    TcpSocketEntry* entry) {
  size_t line_start = table.find('\n');  // the first line holds the column names
  while (line_start != std::string::npos && line_start < table.size()) {
    ++line_start;
    size_t line_end = table.find('\n', line_start);
    if (line_end == std::string::npos) line_end = table.size();
    const std::string line = table.substr(line_start, line_end - line_start);
    line_start = line_end;

    // sl: local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    char local[64], remote[64];
    unsigned state = 0, uid = 0, inode = 0;
    if (std::sscanf(line.c_str(), " %*s %63s %63s %x %*s %*s %*s %u %*s %u", local, remote, &state,
                    &uid, &inode) != 5)
      continue;
    TcpEndpoint row_self, row_peer;
    if (!ParseTableEndpoint(local, self.ipv6, &row_self) ||
        !ParseTableEndpoint(remote, self.ipv6, &row_peer))
      continue;
    const size_t bytes = self.ipv6 ? 16 : 4;
    if (row_self.port != self.port || row_peer.port != peer.port ||
        std::memcmp(row_self.address, self.address, bytes) != 0 ||
        std::memcmp(row_peer.address, peer.address, bytes) != 0)
      continue;
    entry->uid = uid;
    entry->inode = inode;
    return true;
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

void CheckNewConnections(const std::string& local_address, int local_port,
                         const std::function<bool(const TcpConnectionEnds&)>& keep) {
  // The sockets open now, each taken by this call or by another one: the
  // look at the descriptors and at each new socket is made without a lock,
  // so that calls of several threads share the work instead of queueing.
  std::vector<std::pair<int, uint64_t>> sockets;
  ForEachOwnSocket([&sockets](int number, uint64_t inode) {
    sockets.emplace_back(number, inode);
    return false;
  });
  std::vector<std::pair<int, uint64_t>> mine;
  {
    std::lock_guard<std::mutex> hold(g_check_lock);
    for (const auto& s : sockets)
      if (g_looked_at.insert(s.second).second) mine.push_back(s);
    // Sockets closed since are forgotten now and then (a socket is at
    // worst looked at twice when another call took it meanwhile).
    if (g_looked_at.size() > 2 * sockets.size() + 64) {
      std::unordered_set<uint64_t> open;
      for (const auto& s : sockets) open.insert(s.second);
      g_looked_at.swap(open);
    }
  }
  for (const auto& [number, inode] : mine) {
    // A copy of the descriptor pins the socket: should the server close and
    // reuse the number meanwhile, what follows still acts on this socket.
    Descriptor socket_fd{fcntl(number, F_DUPFD_CLOEXEC, 0)};
    struct stat st;
    if (socket_fd.fd < 0 || fstat(socket_fd.fd, &st) != 0 || st.st_ino != inode) continue;
    sockaddr_storage self{}, peer{};
    socklen_t self_length = sizeof self, peer_length = sizeof peer;
    TcpConnectionEnds ends;
    int type = 0;
    socklen_t type_length = sizeof type;
    // A listening or unconnected socket has no peer.
    if (getsockname(socket_fd.fd, reinterpret_cast<sockaddr*>(&self), &self_length) != 0 ||
        !EndpointOf(self, &ends.local_address, &ends.local_port) || ends.local_port != local_port ||
        ends.local_address != local_address ||
        getpeername(socket_fd.fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
        !EndpointOf(peer, &ends.remote_address, &ends.remote_port) ||
        getsockopt(socket_fd.fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM)
      continue;
    ends.socket_id = inode;
    if (!keep(ends)) shutdown(socket_fd.fd, SHUT_RDWR);
  }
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
  const uint64_t inode = OwnSocketInode(ends);
  const int number = inode != 0 ? DescriptorOfSocket(inode) : -1;
  if (number < 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->fd = fcntl(number, F_DUPFD_CLOEXEC, 0);
  struct stat st;
  if (impl->fd < 0 || fstat(impl->fd, &st) != 0 || st.st_ino != inode) return nullptr;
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

intptr_t FindConnectionSocket(const TcpConnectionEnds& ends) { return OwnSocket(ends); }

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
