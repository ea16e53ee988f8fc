// TCP connections between programs of this machine: the system's table of
// connections tells which process holds the other end, and that process's
// token tells its user. This process's own socket of a connection is the one
// the server library names (a connection's `socket`), and is acted on
// through a copy of it: the copy stays that socket even when the server
// library closes its handle and the system hands the same value to another
// socket meanwhile.
#include "platform/tcp_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <process.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/c_heap.h"
#include "platform/udp_socket.h"
#include "platform/win32/socket_wait.h"

namespace plat {

namespace {

struct Endpoint {
  int family = AF_INET;
  uint8_t address[16] = {};
  uint16_t port = 0;
};

size_t AddressBytes(int family) { return family == AF_INET6 ? 16 : 4; }

bool SameEndpoint(const Endpoint& a, const Endpoint& b) {
  return a.family == b.family && a.port == b.port && std::memcmp(a.address, b.address, AddressBytes(a.family)) == 0;
}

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

bool EndpointOf(const sockaddr_storage& address, Endpoint* out) {
  *out = Endpoint{};
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    out->family = AF_INET;
    std::memcpy(out->address, &a.sin_addr, 4);
    out->port = ntohs(a.sin_port);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    out->family = AF_INET6;
    std::memcpy(out->address, &a.sin6_addr, 16);
    out->port = ntohs(a.sin6_port);
    return true;
  }
  return false;
}

// The two ends of a connected socket; false for a handle that is no socket,
// or a socket without a peer (a listening or unconnected one). Winsock
// answers for a handle that is no socket without looking further.
bool SocketEnds(SOCKET s, Endpoint* local, Endpoint* remote) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 || !EndpointOf(address, local)) return false;
  length = sizeof address;
  return getpeername(s, reinterpret_cast<sockaddr*>(&address), &length) == 0 && EndpointOf(address, remote);
}

bool SameEnd(const Endpoint& end, int family, const void* address, DWORD port_in_network_order) {
  return end.family == family && std::memcmp(end.address, address, AddressBytes(family)) == 0 &&
         ntohs(static_cast<u_short>(port_in_network_order)) == end.port;
}

std::atomic<uint64_t> g_lookup_calls{0};  // system calls of the owner lookups, for tests
std::atomic<uint64_t> g_table_readings{0};  // readings of a connection table, for tests

using TableBytes = std::vector<uint8_t, CHeapAllocator<uint8_t>>;

// Reads the table of connections of one family into `table`; false when it
// cannot be read. The table of connections only, not of every socket: the
// latter takes seconds on a busy machine under Wine.
bool ReadConnectionTable(int family, TableBytes* table) {
  if (table->size() < 16384) table->resize(16384);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(table->size());
    g_lookup_calls.fetch_add(1);
    if (attempt == 0) g_table_readings.fetch_add(1);
    const DWORD r = GetExtendedTcpTable(table->data(), &size, FALSE, static_cast<ULONG>(family),
                                        TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (r == NO_ERROR) return true;
    if (r != ERROR_INSUFFICIENT_BUFFER) break;
    // Connections come and go between the two calls: some room to spare.
    table->resize(size + size / 4 + 1024);
  }
  return false;
}

// The process named by the row whose own end is `self` and whose other end
// is `peer`; 0 when there is none.
DWORD OwnerInTable(const TableBytes& bytes, const Endpoint& self, const Endpoint& peer) {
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

// One connection as a row of the table names it: the remote socket's own
// end first, then its other end (the connection's local end).
struct RowKey {
  Endpoint self, peer;
  bool operator==(const RowKey& other) const {
    return SameEndpoint(self, other.self) && SameEndpoint(peer, other.peer);
  }
};

// The connection tables as last read, one reading serving many looks. A
// look is served by the last reading when that reading holds its row, and
// no earlier look has been served for the same ends since a reading that
// lacked them: a row of those ends could then be of an earlier connection
// between the same two ends, closed since (its ends given to another
// program's socket), and the look waits for a reading that begins after it
// asked. So are looks whose row the last reading lacks, and looks after a
// reading too old to be trusted. A look that comes while a reading is under
// way waits for it, and is served by it when it can: connections that
// arrive together, and those accepted before a reading and judged after
// it, share that one reading.
class ConnectionTables {
 public:
  DWORD Owner(const Endpoint& self, const Endpoint& peer) {
    const uint64_t asked = ++asks_;
    const auto asked_at = std::chrono::steady_clock::now();
    const RowKey key{self, peer};
    Family& f = self.family == AF_INET6 ? v6_ : v4_;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (f.valid && (f.began_after >= asked || (asked_at - f.began_at < kTrustedFor && !Served(f, key)))) {
        const DWORD pid = OwnerInTable(f.table, self, peer);
        if (pid != 0 || f.began_after >= asked) return Serve(f, key, pid);
      }
      if (f.served_up_to >= asked && !f.valid) return 0;  // the reading that would serve it failed
      if (!f.reading) break;
      done_.wait(hold);
    }
    f.reading = true;
    const uint64_t began_after = asks_.load();
    const auto began_at = std::chrono::steady_clock::now();
    // Read into the spare buffer, which no look uses meanwhile.
    TableBytes table = std::move(f.spare);
    hold.unlock();
    const bool valid = ReadConnectionTable(self.family, &table);
    hold.lock();
    f.spare = std::move(f.table);
    f.table = std::move(table);
    f.valid = valid;
    f.began_after = began_after;
    f.began_at = began_at;
    f.served_up_to = began_after;
    f.reading = false;
    // Ends no longer in the table are of connections closed before it was
    // read: a later connection of those ends is the only one the table can
    // hold.
    if (valid) std::erase_if(f.served, [&f](const RowKey& k) { return OwnerInTable(f.table, k.self, k.peer) == 0; });
    done_.notify_all();
    return valid ? Serve(f, key, OwnerInTable(f.table, self, peer)) : 0;
  }

 private:
  // How long after it began a reading serves looks for connections it
  // holds, beyond those asked before it began.
  static constexpr auto kTrustedFor = std::chrono::seconds(1);
  using Keys = std::vector<RowKey, CHeapAllocator<RowKey>>;

  struct Family {
    TableBytes table, spare;
    bool valid = false;
    bool reading = false;
    uint64_t began_after = 0;   // the last look asked before the reading began
    uint64_t served_up_to = 0;
    std::chrono::steady_clock::time_point began_at;
    Keys served;  // ends whose look has been served since a reading lacked them
  };

  static bool Served(const Family& f, const RowKey& key) {
    return std::find(f.served.begin(), f.served.end(), key) != f.served.end();
  }

  static DWORD Serve(Family& f, const RowKey& key, DWORD pid) {
    if (pid != 0 && !Served(f, key)) f.served.push_back(key);
    return pid;
  }

  std::atomic<uint64_t> asks_{0};
  std::mutex lock_;
  std::condition_variable done_;
  Family v4_, v6_;  // guarded by lock_
};

ConnectionTables& TheTables() { return StaticObject<ConnectionTables>(); }

// The process that holds the socket whose own end is `self` and whose other
// end is `peer`; 0 when there is none, or none any more (a closed socket
// waiting out the end of the connection belongs to no process).
DWORD OwnerOf(const Endpoint& self, const Endpoint& peer) { return TheTables().Owner(self, peer); }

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
  g_lookup_calls.fetch_add(1);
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

// The user this process runs as, read once.
std::vector<uint8_t>& OwnUser() {
  static std::vector<uint8_t>* ours = new std::vector<uint8_t>(TokenUserOf(GetCurrentProcess()));
  return *ours;
}

// Whose the peer processes are, as judged: the last few, by process id and
// creation time.
class ProcessUsers {
 public:
  bool Find(DWORD pid, uint64_t creation, SocketUser* user) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const Entry& e : entries_) {
      if (e.pid == pid && e.creation == creation) {
        *user = e.user;
        return true;
      }
    }
    return false;
  }
  void Keep(DWORD pid, uint64_t creation, SocketUser user) {
    std::lock_guard<std::mutex> hold(lock_);
    for (Entry& e : entries_) {
      if (e.pid == pid) {
        e = Entry{pid, creation, user};
        return;
      }
    }
    if (entries_.size() >= kKept) entries_.erase(entries_.begin());
    entries_.push_back(Entry{pid, creation, user});
  }

 private:
  static constexpr size_t kKept = 64;
  struct Entry {
    DWORD pid;
    uint64_t creation;
    SocketUser user;
  };
  std::mutex lock_;
  std::vector<Entry, CHeapAllocator<Entry>> entries_;  // guarded by lock_, oldest first
};

ProcessUsers& TheProcessUsers() { return StaticObject<ProcessUsers>(); }

// The copies of sockets that this file has made and not yet closed, made and
// closed under the lock.
struct Copies {
  std::mutex lock;
  std::set<SOCKET, std::less<SOCKET>, CHeapAllocator<SOCKET>> sockets;
};
Copies& TheCopies() { return StaticObject<Copies>(); }

// A copy of a socket of the process, closed when it goes. Closing a copy
// leaves the socket and its other handles as they are.
class SocketCopy {
 public:
  SocketCopy() = default;
  explicit SocketCopy(SOCKET s) : s_(s) {}
  SocketCopy(SocketCopy&& other) noexcept : s_(std::exchange(other.s_, INVALID_SOCKET)) {}
  SocketCopy& operator=(SocketCopy&& other) noexcept {
    if (this != &other) {
      Close();
      s_ = std::exchange(other.s_, INVALID_SOCKET);
    }
    return *this;
  }
  SocketCopy(const SocketCopy&) = delete;
  SocketCopy& operator=(const SocketCopy&) = delete;
  ~SocketCopy() { Close(); }

  explicit operator bool() const { return s_ != INVALID_SOCKET; }
  SOCKET get() const { return s_; }

 private:
  void Close() {
    if (s_ == INVALID_SOCKET) return;
    Copies& copies = TheCopies();
    std::lock_guard<std::mutex> hold(copies.lock);
    closesocket(s_);
    copies.sockets.erase(s_);
    s_ = INVALID_SOCKET;
  }

  SOCKET s_ = INVALID_SOCKET;
};

// A copy of the process's socket `original`, when that is a socket with
// these two ends; none otherwise (a handle closed meanwhile, or given to
// another socket or object).
SocketCopy CopyOf(SOCKET original, const Endpoint& local, const Endpoint& remote) {
  SocketCopy copy;
  {
    Copies& copies = TheCopies();
    std::lock_guard<std::mutex> hold(copies.lock);
    WSAPROTOCOL_INFOW info{};
    if (WSADuplicateSocketW(original, GetCurrentProcessId(), &info) != 0) return {};
    const SOCKET s = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return {};
    copies.sockets.insert(s);
    copy = SocketCopy(s);
  }
  Endpoint self, peer;
  if (!SocketEnds(copy.get(), &self, &peer) || !SameEndpoint(self, local) || !SameEndpoint(peer, remote)) return {};
  return copy;
}

// A copy of this process's own socket of the connection: the one its
// `socket` names, when that socket has these ends; none otherwise (no
// socket, or a socket closed meanwhile). `original` gets the socket the
// copy is of.
SocketCopy OwnSocket(const TcpConnectionEnds& ends, SOCKET* original = nullptr) {
  Endpoint local, remote;
  if (ends.socket < 0 || !ParseEnds(ends, &local, &remote)) return {};
  const SOCKET s = static_cast<SOCKET>(ends.socket);
  if (original != nullptr) *original = s;
  return CopyOf(s, local, remote);
}

// Whether the socket has something to be read now, or its end of stream.
bool ReadableNow(SOCKET s) { return WaitForSocket(s, false, std::chrono::steady_clock::now()) > 0; }

// Sockets whose reads or traffic were ended here, as their owner (the server
// library) holds them: ending the reads or both directions wakes no wait on
// this system, and a wait that begins later goes on until the other end
// sends or closes. So the waits on each are cancelled now and then, which
// fails them, until its owner has closed it. Each look takes a fresh copy
// of the socket and checks its ends first: no handle that the system has
// given to another socket meanwhile is touched, and no copy keeps a socket
// open once its owner has closed it.
class EndedSockets {
 public:
  void Add(SOCKET original, const Endpoint& local, const Endpoint& remote) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      entries_.push_back({original, local, remote});
      if (!running_) {
        // Without the thread only the waits in progress were cancelled.
        const uintptr_t thread = _beginthreadex(nullptr, 64 * 1024, Run, this, 0, nullptr);
        if (thread == 0) {
          entries_.clear();
          return;
        }
        CloseHandle(reinterpret_cast<HANDLE>(thread));
        running_ = true;
      }
    }
    changed_.notify_one();
  }

 private:
  struct Entry {
    SOCKET original;
    Endpoint local, remote;
    bool Same(const Entry& other) const {
      return original == other.original && SameEndpoint(local, other.local) && SameEndpoint(remote, other.remote);
    }
  };
  // How often the waits of a socket still open are cancelled: a wait that
  // begins after a look lasts at most this long.
  static constexpr auto kLookEvery = std::chrono::milliseconds(10);

  static unsigned __stdcall Run(void* self) {
    static_cast<EndedSockets*>(self)->Watch();
    return 0;
  }

  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (entries_.empty()) {
        changed_.wait(hold);
        continue;
      }
      std::vector<Entry, CHeapAllocator<Entry>> now = entries_;
      hold.unlock();
      std::vector<Entry, CHeapAllocator<Entry>> closed;
      for (const Entry& e : now) {
        const SocketCopy copy = CopyOf(e.original, e.local, e.remote);
        if (copy) {
          CancelIoEx(reinterpret_cast<HANDLE>(copy.get()), nullptr);
        } else {
          closed.push_back(e);
        }
      }
      hold.lock();
      std::erase_if(entries_, [&closed](const Entry& e) {
        return std::any_of(closed.begin(), closed.end(), [&e](const Entry& c) { return c.Same(e); });
      });
      changed_.wait_for(hold, kLookEvery);
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Entry, CHeapAllocator<Entry>> entries_;  // guarded by lock_
  bool running_ = false;                               // guarded by lock_
};

// Never destroyed: its thread watches until the process ends.
EndedSockets& TheEndedSockets() { return StaticObject<EndedSockets>(); }

// Shuts down `how` of the socket (through a copy of it), and cancels the
// waits in progress on it, which fail: that alone wakes a thread that waits
// on the socket (the web server waits for it to become readable or writable
// before every read and write). Bytes that come after the reads were ended
// reset the connection. With `until_closed` the waits that begin later are
// cancelled as well, until the socket's owner has closed it.
bool ShutDown(const SocketCopy& copy, SOCKET original, const Endpoint& local, const Endpoint& remote, int how,
              bool until_closed) {
  const bool done = shutdown(copy.get(), how) == 0;
  CancelIoEx(reinterpret_cast<HANDLE>(copy.get()), nullptr);
  // The program's own waits on the socket wait on its events, which the
  // cancel does not touch.
  WakeSocketWaits(original);
  if (until_closed) TheEndedSockets().Add(original, local, remote);
  return done;
}

bool ShutDownOwnSocket(const TcpConnectionEnds& ends, int how, bool until_closed) {
  Endpoint local, remote;
  SOCKET original = INVALID_SOCKET;
  const SocketCopy copy = OwnSocket(ends, &original);
  return copy && ParseEnds(ends, &local, &remote) && ShutDown(copy, original, local, remote, how, until_closed);
}

}  // namespace

SocketUser RemoteSocketUser(const TcpConnectionEnds& ends) {
  Endpoint local, remote;
  if (!ParseEnds(ends, &local, &remote)) return SocketUser::unknown;
  // Under Wine a socket's process is known once it has used the socket. A
  // socket with nothing from the other end yet, looked at before the
  // table: when the table then names no process, its program has not sent
  // (it would be named once it had), or is no Windows program.
  bool silent = false;
  if (ends.socket >= 0) {
    const SocketCopy own = OwnSocket(ends);
    silent = own && !ReadableNow(own.get());
  }
  // The remote socket's own end is the connection's remote end. Under Wine a
  // program that is not a Windows program has no process here (0).
  const DWORD pid = OwnerOf(remote, local);
  if (pid == 0) return silent ? SocketUser::not_yet : SocketUser::unknown;
  g_lookup_calls.fetch_add(1);
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return SocketUser::unknown;
  // A process's user never changes: it is kept by the process's id and its
  // creation time, which together name one process (an id is given again
  // once its process has ended, to a process created later).
  FILETIME created{}, exited{}, kernel{}, user{};
  g_lookup_calls.fetch_add(1);
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return SocketUser::unknown;
  const uint64_t creation = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  SocketUser known;
  if (TheProcessUsers().Find(pid, creation, &known)) return known;
  std::vector<uint8_t> theirs = TokenUserOf(process.get());
  std::vector<uint8_t>& ours = OwnUser();
  if (theirs.empty() || ours.empty()) return SocketUser::unknown;
  const SocketUser verdict = EqualSid(SidOf(theirs), SidOf(ours)) ? SocketUser::same : SocketUser::other;
  TheProcessUsers().Keep(pid, creation, verdict);
  return verdict;
}

uint64_t OwnerLookupCallsForTest() { return g_lookup_calls.load(); }

uint64_t TableReadingsForTest() { return g_table_readings.load(); }

// A single cancel does not always reach the server library's wait for input
// (under Wine its wait in select began, or begins again, after it): the
// waits are cancelled until the socket is closed, as for a shut connection.
bool EndSocketReads(const TcpConnectionEnds& ends) { return ShutDownOwnSocket(ends, SD_RECEIVE, true); }

bool ShutDownConnection(const TcpConnectionEnds& ends) { return ShutDownOwnSocket(ends, SD_BOTH, true); }

bool SendBufferTakes(intptr_t socket, size_t) {
  if (socket < 0) return true;
  // A failed look (a socket closed meanwhile) cannot tell.
  return SocketReadyNow(static_cast<SOCKET>(socket), true) != 0;
}

void WaitForSendRoom(intptr_t socket, uint32_t timeout_ms) {
  // The system tells only whether the socket takes a send: once it does,
  // SendBufferTakes says so too, so no further moment is needed to keep a
  // caller from looking again and again.
  if (socket < 0) return;
  WaitForSocket(static_cast<SOCKET>(socket), true,
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}

// The reader's own copy of the socket, read with overlapped receives whose
// completion sets an event: the receive waits for its event or the wake, and
// its deadline or EndReads cancels it. No event selection on the socket (the
// senders' waits for room use that, on the same socket, at the same time).
// Frames arrive in small reads (a head, a mask, a payload): what one receive
// brings beyond the read asked for is kept for the next reads.
struct OwnSocketReader::Impl {
  SocketCopy copy;
  SOCKET original = INVALID_SOCKET;  // the server library's socket
  Endpoint local, remote;
  HANDLE received = nullptr;  // the receive's event
  HANDLE woken = nullptr;     // set by EndReads, and stays set
  std::atomic<bool> ended{false};
  // Bytes received and not yet read: ahead[ahead_from, ahead_to).
  static constexpr size_t kAhead = 16384;
  std::unique_ptr<uint8_t[]> ahead{new uint8_t[kAhead]};
  size_t ahead_from = 0;
  size_t ahead_to = 0;
  ~Impl() {
    if (received != nullptr) CloseHandle(received);
    if (woken != nullptr) CloseHandle(woken);
  }

  // One overlapped receive into `into`: the count; 0 when the deadline
  // passed first; -1 at the end of the stream, on an error, or once the
  // reads were ended.
  int Receive(uint8_t* into, size_t size, std::chrono::steady_clock::time_point deadline);
};

OwnSocketReader::OwnSocketReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

OwnSocketReader::~OwnSocketReader() = default;

std::unique_ptr<OwnSocketReader> OwnSocketReader::Open(const TcpConnectionEnds& ends) {
  auto impl = std::make_unique<Impl>();
  if (!ParseEnds(ends, &impl->local, &impl->remote)) return nullptr;
  impl->copy = OwnSocket(ends, &impl->original);
  impl->received = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl->woken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!impl->copy || impl->received == nullptr || impl->woken == nullptr) return nullptr;
  return std::unique_ptr<OwnSocketReader>(new OwnSocketReader(std::move(impl)));
}

int OwnSocketReader::Impl::Receive(uint8_t* into, size_t size, std::chrono::steady_clock::time_point deadline) {
  if (ended.load()) return -1;
  const SOCKET s = copy.get();
  WSABUF buffer{static_cast<ULONG>(std::min<size_t>(size, size_t{1} << 30)), reinterpret_cast<char*>(into)};
  WSAOVERLAPPED overlapped{};
  overlapped.hEvent = received;
  ResetEvent(overlapped.hEvent);
  DWORD flags = 0;
  if (WSARecv(s, &buffer, 1, nullptr, &flags, &overlapped, nullptr) != 0 && WSAGetLastError() != WSA_IO_PENDING)
    return -1;
  const HANDLE events[2] = {received, woken};
  const DWORD woke = WaitForMultipleObjects(2, events, FALSE, MillisecondsUntil(deadline));
  if (woke != WAIT_OBJECT_0) CancelIoEx(reinterpret_cast<HANDLE>(s), &overlapped);
  DWORD got = 0;
  // Once cancelled the receive ends at once, with what it had taken if it
  // had taken something.
  if (WSAGetOverlappedResult(s, &overlapped, &got, TRUE, &flags)) return got > 0 ? static_cast<int>(got) : -1;
  // Cancelled by the deadline; or else by EndReads, or by the end of the
  // socket's traffic elsewhere (ShutDownConnection).
  return woke == WAIT_TIMEOUT && WSAGetLastError() == WSA_OPERATION_ABORTED ? 0 : -1;
}

int OwnSocketReader::Read(std::uint8_t* into, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  Impl& r = *impl_;
  if (r.ended.load()) return -1;
  if (size == 0) return 0;
  if (r.ahead_from == r.ahead_to) {
    // A large read goes straight to the caller's buffer.
    if (size >= Impl::kAhead) return r.Receive(into, size, deadline);
    const int n = r.Receive(r.ahead.get(), Impl::kAhead, deadline);
    if (n <= 0) return n;
    r.ahead_from = 0;
    r.ahead_to = static_cast<size_t>(n);
  }
  const size_t n = std::min(size, r.ahead_to - r.ahead_from);
  std::memcpy(into, r.ahead.get() + r.ahead_from, n);
  r.ahead_from += n;
  return static_cast<int>(n);
}

void OwnSocketReader::EndReads() {
  if (impl_->ended.exchange(true)) return;
  SetEvent(impl_->woken);
  ShutDown(impl_->copy, impl_->original, impl_->local, impl_->remote, SD_RECEIVE, true);
}

}  // namespace plat
