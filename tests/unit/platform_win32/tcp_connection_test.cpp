// Who holds the other end of a loopback connection (the system's connection
// table, then the holder's user), and ending the reads or all traffic on
// this process's own end of it, found among the process's handles.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/tcp_connection.h"
#include "platform/udp_socket.h"

namespace {

using std::chrono::milliseconds;

// A listener on a loopback address, one client connected to it and the
// accepted socket; `ends` as the accepting side sees them.
class Loopback {
 public:
  explicit Loopback(bool ipv6) : family_(ipv6 ? AF_INET6 : AF_INET) {
    plat::StartSocketLayer();
    listener_ = socket(family_, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage address = Address(0);
    int length = sizeof address;
    if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    const uint16_t port = ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    client_ = socket(family_, SOCK_STREAM, IPPROTO_TCP);
    address = Address(port);
    if (connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    sockaddr_storage peer{};
    length = sizeof peer;
    accepted_ = accept(listener_, reinterpret_cast<sockaddr*>(&peer), &length);
    // A client that has sent something, as every client of the web server
    // has: Wine knows a socket's process only once the process used it.
    char byte = 0;
    if (send(client_, "?", 1, 0) != 1 || recv(accepted_, &byte, 1, 0) != 1) {
      closesocket(accepted_);
      accepted_ = INVALID_SOCKET;
    }
    ends_.local_address = ends_.remote_address = ipv6 ? "::1" : "127.0.0.1";
    ends_.local_port = port;
    ends_.remote_port = ntohs(reinterpret_cast<sockaddr_in&>(peer).sin_port);
  }
  ~Loopback() {
    for (SOCKET s : {client_, accepted_, listener_})
      if (s != INVALID_SOCKET) closesocket(s);
  }

  bool ok() const { return accepted_ != INVALID_SOCKET; }
  const plat::TcpConnectionEnds& ends() const { return ends_; }
  SOCKET client() const { return client_; }
  SOCKET accepted() const { return accepted_; }
  void CloseClient() {
    closesocket(client_);
    client_ = INVALID_SOCKET;
  }

 private:
  sockaddr_storage Address(uint16_t port) const {
    sockaddr_storage a{};
    if (family_ == AF_INET6) {
      auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
      a6.sin6_family = AF_INET6;
      a6.sin6_addr = in6addr_loopback;
      a6.sin6_port = htons(port);
    } else {
      auto& a4 = reinterpret_cast<sockaddr_in&>(a);
      a4.sin_family = AF_INET;
      a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a4.sin_port = htons(port);
    }
    return a;
  }

  int family_;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  SOCKET accepted_ = INVALID_SOCKET;
  plat::TcpConnectionEnds ends_;
};

// Reads the way the web server does: waits for readability in steps of 2 s,
// then takes what came. What ended the reads: 0 at the end of the stream,
// -1 for a failed wait or read, 1 when neither came within 20 s.
int ReadUntilEnd(SOCKET s) {
  for (int step = 0; step < 10; ++step) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval quantum{2, 0};
    const int ready = select(0, &readable, nullptr, nullptr, &quantum);
    if (ready < 0) return -1;
    if (ready == 0) continue;
    char byte;
    const int n = recv(s, &byte, 1, 0);
    if (n <= 0) return n < 0 ? -1 : 0;
  }
  return 1;
}

TEST(Win32TcpConnection, TheOwnerOfAPeerInThisProcessIsThisUser) {
  for (bool ipv6 : {false, true}) {
    Loopback loop(ipv6);
    if (!loop.ok()) {
      EXPECT_TRUE(ipv6) << "no IPv4 loopback connection";
      continue;
    }
    // Wine tells no IPv6 socket's process (the web server of this build
    // listens on IPv4 only): it cannot say "same" there, and must not say
    // "other".
    if (ipv6) {
      EXPECT_NE(plat::RemoteSocketUser(loop.ends()), plat::SocketUser::other);
    } else {
      EXPECT_EQ(plat::RemoteSocketUser(loop.ends()), plat::SocketUser::same);
    }
    // Ends that no connection has, and texts that are no address.
    plat::TcpConnectionEnds other = loop.ends();
    other.remote_port = other.remote_port == 1 ? 2 : 1;
    EXPECT_EQ(plat::RemoteSocketUser(other), plat::SocketUser::unknown);
    other = loop.ends();
    other.remote_address = "localhost";
    EXPECT_EQ(plat::RemoteSocketUser(other), plat::SocketUser::unknown);
    other.remote_address = ipv6 ? "127.0.0.1" : "::1";
    EXPECT_EQ(plat::RemoteSocketUser(other), plat::SocketUser::unknown);
  }
}

TEST(Win32TcpConnection, AClosedPeerHasNoOwner) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  loop.CloseClient();
  // Once its program closed it, the socket waits out the end of the
  // connection without a process (or is gone).
  EXPECT_EQ(ReadUntilEnd(loop.accepted()), 0);
  EXPECT_EQ(plat::RemoteSocketUser(loop.ends()), plat::SocketUser::unknown);
}

TEST(Win32TcpConnection, EndingTheReadsWakesAWaitingReaderAndKeepsWritesGoing) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  auto reader = std::async(std::launch::async, [&] { return ReadUntilEnd(loop.accepted()); });
  EXPECT_EQ(reader.wait_for(milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(plat::EndSocketReads(loop.ends()));
  ASSERT_EQ(reader.wait_for(milliseconds(10000)), std::future_status::ready);
  EXPECT_LE(reader.get(), 0);
  // The other direction still carries data.
  ASSERT_EQ(send(loop.accepted(), "ok", 2, 0), 2);
  char got[2] = {};
  EXPECT_EQ(recv(loop.client(), got, 2, MSG_WAITALL), 2);
  EXPECT_EQ(std::string(got, 2), "ok");
  // The other end has no socket of this process's own side.
  plat::TcpConnectionEnds reversed{loop.ends().remote_address, loop.ends().remote_port,
                                   loop.ends().local_address, loop.ends().local_port};
  EXPECT_TRUE(plat::EndSocketReads(reversed));  // the client's socket is ours too
  plat::TcpConnectionEnds none = loop.ends();
  none.remote_port = none.remote_port == 1 ? 2 : 1;
  EXPECT_FALSE(plat::EndSocketReads(none));
}

TEST(Win32TcpConnection, ShuttingDownEndsBothDirections) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  auto reader = std::async(std::launch::async, [&] { return ReadUntilEnd(loop.accepted()); });
  EXPECT_EQ(reader.wait_for(milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(plat::ShutDownConnection(loop.ends()));
  ASSERT_EQ(reader.wait_for(milliseconds(10000)), std::future_status::ready);
  EXPECT_LE(reader.get(), 0);
  EXPECT_EQ(send(loop.accepted(), "x", 1, 0), SOCKET_ERROR);
  // The client sees the end of the stream.
  EXPECT_EQ(ReadUntilEnd(loop.client()), 0);
}

}  // namespace
