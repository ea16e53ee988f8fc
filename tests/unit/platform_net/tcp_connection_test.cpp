// Who owns the other end of a loopback connection, and ending the reads on
// this process's own end of it, through the kernel's socket diagnostics and
// through the /proc socket tables alike.
#include "platform/tcp_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/tcp_tables.h"

namespace {

// Used as both the uid and the gid of the forked child, so its socket belongs to a user other than
// the root test.
constexpr uint32_t kNobody = 65534;

// A listener on a loopback address and the connections accepted on it.
class Loopback {
 public:
  // Binding port 0 lets the kernel choose a free port, which getsockname then reads back. ok_ is
  // false if bind or listen fails, and SetUp then skips the test.
  explicit Loopback(bool ipv6) : ipv6_(ipv6) {
    listener_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr = Address(0);
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          listen(listener_, 4) == 0;
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  // Only the listener is owned here; the tests close the sockets returned by Connect and Accept.
  ~Loopback() { close(listener_); }

  bool ok() const { return ok_; }

  // A client socket connected to the listener.
  int Connect() const {
    // connect returns once the listener's backlog has queued the connection, so it does not wait
    // for Accept.
    int fd = socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr = Address(port_);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // Accepts the next connection; `ends` as the accepting side sees it.
  int Accept(plat::TcpConnectionEnds* ends) const {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // Blocks until a client has connected.
    int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    char text[INET6_ADDRSTRLEN] = "";
    if (ipv6_) {
      auto* p = reinterpret_cast<sockaddr_in6*>(&peer);
      inet_ntop(AF_INET6, &p->sin6_addr, text, sizeof text);
      ends->remote_port = ntohs(p->sin6_port);
    } else {
      auto* p = reinterpret_cast<sockaddr_in*>(&peer);
      inet_ntop(AF_INET, &p->sin_addr, text, sizeof text);
      ends->remote_port = ntohs(p->sin_port);
    }
    // The remote end is the client as the kernel reports it. The local end is the loopback address
    // and the listener's port. `socket` is the accepted descriptor, which the plat calls act on.
    ends->remote_address = text;
    ends->local_address = ipv6_ ? "::1" : "127.0.0.1";
    ends->local_port = port_;
    ends->socket = fd;
    return fd;
  }

 private:
  sockaddr_storage Address(int port) const {
    sockaddr_storage addr{};
    if (ipv6_) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(static_cast<uint16_t>(port));
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a->sin_port = htons(static_cast<uint16_t>(port));
    }
    return addr;
  }

  bool ipv6_;
  int listener_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

// The address family, and whether lookups read only the /proc socket tables instead of the
// kernel's socket diagnostics.
struct Way {
  bool ipv6;
  bool tables_only;
};

class TcpConnection : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    // TearDown sets this back to false, so every test starts from the parameter's choice.
    plat::UseSocketTablesOnlyForTest(GetParam().tables_only);
    if (!loopback_.ok()) GTEST_SKIP() << "no loopback for this address family";
  }
  void TearDown() override { plat::UseSocketTablesOnlyForTest(false); }

  // Built from the parameter together with the fixture, and so before SetUp checks ok().
  Loopback loopback_{GetParam().ipv6};
};

TEST_P(TcpConnection, TellsTheOwnerOfAnOpenPeerAndNotOfAClosedOne) {
  const int client = loopback_.Connect();
  plat::TcpConnectionEnds ends;
  const int server = loopback_.Accept(&ends);
  // Both ends are in this process, so the owner of the other end is this process itself.
  EXPECT_EQ(plat::RemoteSocketUser(ends), plat::SocketUser::same);

  // A closed client socket lingers in the tables without an owner.
  close(client);
  EXPECT_EQ(plat::RemoteSocketUser(ends), plat::SocketUser::unknown);
  close(server);

  plat::TcpConnectionEnds nobody_there = ends;
  // A peer port with no matching connection, and then an address that cannot be parsed, both give
  // unknown rather than an error.
  nobody_there.remote_port = 1;
  EXPECT_EQ(plat::RemoteSocketUser(nobody_there), plat::SocketUser::unknown);
  nobody_there.remote_address = "not an address";
  EXPECT_EQ(plat::RemoteSocketUser(nobody_there), plat::SocketUser::unknown);
}

TEST_P(TcpConnection, TellsAnotherUsersSocketApart) {
  // setuid and setgid to another user need root.
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The client end, held open until the parent has looked.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    const int fd = loopback_.Connect();
    char c;
    (void)read(go[0], &c, 1);
    close(fd);
    _exit(0);
  }
  plat::TcpConnectionEnds ends;
  const int server = loopback_.Accept(&ends);
  EXPECT_EQ(plat::RemoteSocketUser(ends), plat::SocketUser::other);
  (void)write(go[1], "x", 1);
  int status = 0;
  // A status of 0 means the child switched users and exited normally.
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  close(server);
  close(go[0]);
  close(go[1]);
}

TEST_P(TcpConnection, EndingReadsReleasesAWaitingReaderAndKeepsWriting) {
  const int client = loopback_.Connect();
  plat::TcpConnectionEnds ends;
  const int server = loopback_.Accept(&ends);
  // recv blocks on another thread, because the client sends nothing.
  auto reader = std::async(std::launch::async, [server] {
    char buf[16];
    return recv(server, buf, sizeof buf, 0);
  });
  // The 200 ms timeout shows that the reader really is waiting.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_TRUE(plat::EndSocketReads(ends));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Ending the reads makes the waiting recv return 0, end of stream, not an error.
  EXPECT_EQ(reader.get(), 0);
  // The reply still reaches the client.
  ASSERT_EQ(send(server, "ok", 2, MSG_NOSIGNAL), 2);
  char buf[2];
  EXPECT_EQ(recv(client, buf, 2, MSG_WAITALL), 2);
  close(client);
  close(server);
  // With the socket closed, the ends no longer match a live socket, so nothing is done.
  EXPECT_FALSE(plat::EndSocketReads(ends));
}

TEST_P(TcpConnection, ActsOnTheNamedSocketOnlyWhileItHasTheseEnds) {
  constexpr int kCount = 4;
  int clients[kCount], servers[kCount];
  plat::TcpConnectionEnds ends[kCount];
  for (int i = 0; i < kCount; ++i) {
    clients[i] = loopback_.Connect();
    servers[i] = loopback_.Accept(&ends[i]);
  }
  // Ending one connection's traffic touches that one only.
  ASSERT_TRUE(plat::ShutDownConnection(ends[1]));
  char buf[4];
  EXPECT_EQ(recv(clients[1], buf, sizeof buf, 0), 0);
  ASSERT_EQ(send(clients[2], "hi", 2, MSG_NOSIGNAL), 2);
  EXPECT_EQ(recv(servers[2], buf, 2, MSG_WAITALL), 2);
  // Once closed, its number goes to the next socket the process opens: the
  // old ends name it, and nothing is done to it.
  const plat::TcpConnectionEnds gone = ends[3];
  // Each client was opened before its server, so its number is lower. Once both are closed,
  // Connect takes the lower number again and Accept the higher one, which is the old server number
  // the ASSERT below expects.
  close(servers[3]);
  close(clients[3]);
  clients[3] = loopback_.Connect();
  servers[3] = loopback_.Accept(&ends[3]);
  ASSERT_EQ(ends[3].socket, gone.socket) << "the number was not given again";
  // `gone` names the reused descriptor but with the old ports. All three calls refuse, and the new
  // connection still works.
  EXPECT_FALSE(plat::EndSocketReads(gone));
  EXPECT_FALSE(plat::ShutDownConnection(gone));
  EXPECT_EQ(plat::OwnSocketReader::Open(gone), nullptr);
  ASSERT_EQ(send(clients[3], "hi", 2, MSG_NOSIGNAL), 2);
  EXPECT_EQ(recv(servers[3], buf, 2, MSG_WAITALL), 2);
  // Ends without a socket name none.
  plat::TcpConnectionEnds unnamed = ends[0];
  // -1 names no descriptor.
  unnamed.socket = -1;
  EXPECT_FALSE(plat::EndSocketReads(unnamed));
  for (int i = 0; i < kCount; ++i) {
    close(clients[i]);
    close(servers[i]);
  }
}

// Four runs: IPv4 and IPv6, each with the diagnostics lookup and with the tables alone. The names
// read as, for example, "Ipv6Tables".
INSTANTIATE_TEST_SUITE_P(Lookups, TcpConnection,
                         ::testing::Values(Way{false, false}, Way{false, true}, Way{true, false},
                                           Way{true, true}),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           return std::string(info.param.ipv6 ? "Ipv6" : "Ipv4") +
                                  (info.param.tables_only ? "Tables" : "Diagnostics");
                         });

}  // namespace
