// The phases of a connection as the web server keeps them: the header
// deadline of a connection belongs to that connection and to the time
// before its request began; whatever other threads do meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tcp_connection.h"
#include "web/request_body.h"

namespace {

// A loopback connection accepted here: the client's and the server's socket.
struct Connection {
  int client = -1, server = -1;
  plat::TcpConnectionEnds ends;
  ~Connection() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  void Open(Connection* c) const {
    c->client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    ASSERT_EQ(connect(c->client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    c->server = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    c->ends.local_address = "127.0.0.1";
    c->ends.local_port = port_;
    c->ends.remote_address = "127.0.0.1";
    c->ends.remote_port = ntohs(peer.sin_port);
    c->ends.socket = c->server;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Whether the reads of the server's socket of the connection are still
// open: with nothing sent yet, a read finds nothing rather than the end.
bool StillReads(const Connection& c) {
  char b;
  return recv(c.server, &b, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

// The records are kept by the server's connection objects, never looked
// into: any distinct addresses serve.
const mg_connection* ConnectionObject(int n) {
  static char objects[8];
  return reinterpret_cast<const mg_connection*>(&objects[n]);
}

class ConnectionPhases : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHeaderDeadlineForTest(300);
    StartBodyDeadlines();
  }
  void TearDown() override {
    StopBodyDeadlines();
    SetHeaderDeadlineForTest(0);
  }
  static void Pass() { std::this_thread::sleep_for(std::chrono::milliseconds(300 + 400)); }
  Listener listener_;
};

TEST_F(ConnectionPhases, ALateAcceptTimeCheckAfterTheRequestBeganStartsNoDeadline) {
  Connection a, b;
  listener_.Open(&a);
  listener_.Open(&b);
  plat::TcpConnectionEnds kept;
  plat::SocketUser user;
  // A's worker judged A when it took it and has read its request since.
  OpenConnection(ConnectionObject(0), a.ends, plat::SocketUser::same);
  ASSERT_TRUE(RequestBegun(ConnectionObject(0), &kept, &user));
  EXPECT_EQ(kept.remote_port, a.ends.remote_port);
  EXPECT_EQ(user, plat::SocketUser::same);
  // Only now does another worker make its check at accept, on another thread.
  std::thread other([&] { OpenConnection(ConnectionObject(1), b.ends, plat::SocketUser::same); });
  other.join();
  Pass();
  EXPECT_TRUE(StillReads(a)) << "a deadline was started for a connection whose request had begun";
  EXPECT_FALSE(StillReads(b)) << "the silent connection keeps its own deadline";
  // Answered and waiting for its next request: still no deadline.
  RequestEnded(ConnectionObject(0));
  Pass();
  EXPECT_TRUE(StillReads(a));
  CloseConnection(ConnectionObject(0));
  CloseConnection(ConnectionObject(1));
}

TEST_F(ConnectionPhases, NoDeadlineOutlivesItsConnectionAndABodyDeadlineNeedsARequest) {
  Connection a, b;
  listener_.Open(&a);
  listener_.Open(&b);
  OpenConnection(ConnectionObject(0), a.ends, plat::SocketUser::same);
  CloseConnection(ConnectionObject(0));
  // A body deadline for a connection whose request has not begun, or one
  // without a record, starts nothing.
  StartBodyDeadline(ConnectionObject(2));
  OpenConnection(ConnectionObject(1), b.ends, plat::SocketUser::same);
  plat::TcpConnectionEnds kept;
  plat::SocketUser user;
  ASSERT_TRUE(RequestBegun(ConnectionObject(1), &kept, &user));
  RequestEnded(ConnectionObject(1));
  StartBodyDeadline(ConnectionObject(1));
  Pass();
  EXPECT_TRUE(StillReads(a)) << "the deadline of a closed connection still ran";
  EXPECT_TRUE(StillReads(b));
  EXPECT_FALSE(RequestBegun(ConnectionObject(0), &kept, &user)) << "a closed connection keeps nothing";
  CloseConnection(ConnectionObject(1));
}

// What the stop does to each kind of connection: one waiting for a request
// is shut; a request whose body is still to come (being read, or waiting
// its turn to be read) has its reads ended, so that its handler answers at
// once; a request whose body is in, or that has none, is left to end.
TEST_F(ConnectionPhases, AtTheStopConnectionsWaitingForARequestOrABodyAreShut) {
  Connection silent, idle, busy, late, body, waiting, read, body_late;
  for (Connection* c : {&silent, &idle, &busy, &late, &body, &waiting, &read, &body_late}) listener_.Open(c);
  plat::TcpConnectionEnds kept;
  plat::SocketUser user;
  const auto begun = [&](int n, const Connection& c) {
    OpenConnection(ConnectionObject(n), c.ends, plat::SocketUser::same);
    RequestBegun(ConnectionObject(n), &kept, &user);
  };
  OpenConnection(ConnectionObject(0), silent.ends, plat::SocketUser::same);
  begun(1, idle);
  RequestEnded(ConnectionObject(1));
  begun(2, busy);
  begun(4, body);
  StartBodyDeadline(ConnectionObject(4));
  begun(5, waiting);
  SuspendBodyDeadline(ConnectionObject(5));
  begun(6, read);
  StartBodyDeadline(ConnectionObject(6));
  BodyRead(ConnectionObject(6));
  begun(7, body_late);
  ShutWaitingConnections();
  OpenConnection(ConnectionObject(3), late.ends, plat::SocketUser::same);
  StartBodyDeadline(ConnectionObject(7));
  EXPECT_FALSE(StillReads(silent));
  EXPECT_FALSE(StillReads(idle));
  EXPECT_TRUE(StillReads(busy)) << "a request in progress is left to end";
  EXPECT_FALSE(StillReads(late)) << "a connection taken while the server stops";
  EXPECT_FALSE(StillReads(body)) << "a body arriving";
  EXPECT_FALSE(StillReads(waiting)) << "a body waiting for its handler's turn";
  EXPECT_TRUE(StillReads(read)) << "a body read whole";
  EXPECT_FALSE(StillReads(body_late)) << "a body begun while the server stops";
  // Reads ended, the replies still go out.
  ASSERT_EQ(send(body.server, "ok", 2, MSG_NOSIGNAL), 2);
  char got[2];
  EXPECT_EQ(recv(body.client, got, 2, MSG_WAITALL), 2);
  for (int i = 0; i < 8; ++i) CloseConnection(ConnectionObject(i));
}

}  // namespace
