// Who holds the other end of a loopback connection (the system's connection
// table, then the holder's user), at a cost that does not grow with the
// process's handles; this process's own end of it, named by its socket:
// reads and traffic ended, read directly, and its room for sends; and an
// address held without being served.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/tcp_client.h"
#include "platform/tcp_connection.h"
#include "platform/tcp_port_hold.h"
#include "platform/udp_socket.h"
#include "platform/win32/socket_wait.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A listener on a loopback address, one client connected to it and the
// accepted socket; `ends` as the accepting side sees them. The client has
// sent one byte, which the accepted socket has read, unless `silent`.
class Loopback {
 public:
  explicit Loopback(bool ipv6, bool silent = false) : family_(ipv6 ? AF_INET6 : AF_INET) {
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
    if (!silent && (send(client_, "?", 1, 0) != 1 || recv(accepted_, &byte, 1, 0) != 1)) {
      closesocket(accepted_);
      accepted_ = INVALID_SOCKET;
    }
    ends_.local_address = ends_.remote_address = ipv6 ? "::1" : "127.0.0.1";
    ends_.local_port = port;
    ends_.remote_port = ntohs(reinterpret_cast<sockaddr_in&>(peer).sin_port);
    ends_.socket = static_cast<intptr_t>(accepted_);
  }
  ~Loopback() {
    for (SOCKET s : {client_, accepted_, listener_})
      if (s != INVALID_SOCKET) closesocket(s);
  }

  bool ok() const { return accepted_ != INVALID_SOCKET; }
  const plat::TcpConnectionEnds& ends() const { return ends_; }
  SOCKET client() const { return client_; }
  SOCKET accepted() const { return accepted_; }
  SOCKET listener() const { return listener_; }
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

// Another client of the listener and its accepted socket, with the ends as
// the accepting side sees them; the client sends one byte unless `silent`.
struct Connection {
  SOCKET client = INVALID_SOCKET;
  SOCKET accepted = INVALID_SOCKET;
  plat::TcpConnectionEnds ends;
  ~Connection() {
    for (SOCKET s : {client, accepted})
      if (s != INVALID_SOCKET) closesocket(s);
  }
};

void Connect(const Loopback& loop, bool silent, Connection* c) {
  sockaddr_in address{};
  int length = sizeof address;
  getsockname(loop.listener(), reinterpret_cast<sockaddr*>(&address), &length);
  c->client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(connect(c->client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in peer{};
  length = sizeof peer;
  c->accepted = accept(loop.listener(), reinterpret_cast<sockaddr*>(&peer), &length);
  ASSERT_NE(c->accepted, INVALID_SOCKET);
  if (!silent) {
    ASSERT_EQ(send(c->client, "?", 1, 0), 1);
  }
  c->ends = loop.ends();
  c->ends.remote_port = ntohs(peer.sin_port);
  c->ends.socket = static_cast<intptr_t>(c->accepted);
}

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
  // Other ends than its socket's, or no socket named: nothing is touched.
  plat::TcpConnectionEnds unnamed = loop.ends();
  unnamed.socket = -1;
  EXPECT_FALSE(plat::EndSocketReads(unnamed));
  plat::TcpConnectionEnds none = loop.ends();
  none.remote_port = none.remote_port == 1 ? 2 : 1;
  EXPECT_FALSE(plat::EndSocketReads(none));
}

}  // namespace

namespace plat {
uint64_t OwnerLookupCallsForTest();
uint64_t TableReadingsForTest();
}

namespace {

// How many system calls judging `count` connections at once takes.
uint64_t CallsToJudge(const Loopback& loop, int count) {
  std::vector<Connection> connections(static_cast<size_t>(count));
  for (Connection& c : connections) Connect(loop, false, &c);
  const uint64_t before = plat::OwnerLookupCallsForTest();
  std::vector<std::future<plat::SocketUser>> users;
  for (const Connection& c : connections)
    users.push_back(std::async(std::launch::async, [&c] { return plat::RemoteSocketUser(c.ends); }));
  for (auto& user : users) EXPECT_NE(user.get(), plat::SocketUser::other);
  return plat::OwnerLookupCallsForTest() - before;
}

TEST(Win32TcpConnection, JudgingAConnectionCostsTheSameHoweverManyHandlesTheProcessHolds) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  const uint64_t few = CallsToJudge(loop, 1);
  // Thousands of handles more, as a real process holds them (the system
  // counts them; Wine reads the count as 0).
  std::vector<HANDLE> handles;
  for (int i = 0; i < 5000; ++i) handles.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const uint64_t many = CallsToJudge(loop, 1);
  for (HANDLE h : handles) CloseHandle(h);
  EXPECT_GT(few, 0u);
  EXPECT_EQ(many, few);
  // Eight connections judged at once share readings of the table: never
  // more calls than judging them one after the other.
  EXPECT_LE(CallsToJudge(loop, 8), 8 * few);
}

// Connections accepted before a reading of the table and judged one after
// the other: that one reading serves them all, and the peer process's user
// is read once.
TEST(Win32TcpConnection, OneReadingOfTheTableServesTheConnectionsAcceptedBeforeIt) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  std::vector<Connection> connections(8);
  for (Connection& c : connections) Connect(loop, false, &c);
  const uint64_t readings = plat::TableReadingsForTest();
  const uint64_t calls = plat::OwnerLookupCallsForTest();
  for (const Connection& c : connections) EXPECT_EQ(plat::RemoteSocketUser(c.ends), plat::SocketUser::same);
  EXPECT_LE(plat::TableReadingsForTest() - readings, 1u);
  // Per connection: opening the process and its times; its token once.
  EXPECT_LE(plat::OwnerLookupCallsForTest() - calls, 1u + 8u * 2u + 1u);
  // A later connection between the same two ends as one already judged is
  // never judged by a reading that may hold the earlier one's row.
  const uint64_t again = plat::TableReadingsForTest();
  EXPECT_EQ(plat::RemoteSocketUser(connections[0].ends), plat::SocketUser::same);
  EXPECT_EQ(plat::TableReadingsForTest() - again, 1u);
}

// Under Wine the system names a socket's process once the process has used
// it: before the client has sent anything, its owner can only be told
// later. On Windows it is known at once.
TEST(Win32TcpConnection, APeerThatHasNotSentYetIsToldOnceItHas) {
  Loopback loop(false, true);
  ASSERT_TRUE(loop.ok());
  const plat::SocketUser before = plat::RemoteSocketUser(loop.ends());
  EXPECT_TRUE(before == plat::SocketUser::not_yet || before == plat::SocketUser::same);
  // Without the socket's id nothing tells whether the peer has sent.
  plat::TcpConnectionEnds unnamed = loop.ends();
  unnamed.socket = -1;
  EXPECT_NE(plat::RemoteSocketUser(unnamed), plat::SocketUser::not_yet);
  ASSERT_EQ(send(loop.client(), "?", 1, 0), 1);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(loop.accepted(), &readable);
  timeval limit{10, 0};
  ASSERT_EQ(select(0, &readable, nullptr, nullptr, &limit), 1);
  EXPECT_EQ(plat::RemoteSocketUser(loop.ends()), plat::SocketUser::same);
}

TEST(Win32OwnSocketReader, ReadsByItsDeadlineAndToTheEndOfTheStream) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  plat::TcpConnectionEnds none = loop.ends();
  none.remote_port = none.remote_port == 1 ? 2 : 1;
  EXPECT_FALSE(plat::OwnSocketReader::Open(none));
  auto reader = plat::OwnSocketReader::Open(loop.ends());
  ASSERT_TRUE(reader);
  uint8_t got[16];
  auto start = Clock::now();
  EXPECT_EQ(reader->Read(got, sizeof got, start + milliseconds(300)), 0);
  EXPECT_GE(Clock::now() - start, milliseconds(250));
  // Bytes that came meanwhile are read, even once the deadline has passed.
  ASSERT_EQ(send(loop.client(), "abc", 3, 0), 3);
  Sleep(100);
  ASSERT_EQ(reader->Read(got, sizeof got, Clock::now() - milliseconds(1)), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), "abc");
  // A read that waits takes what comes, and sees the end of the stream.
  auto late = std::async(std::launch::async, [&] {
    Sleep(200);
    send(loop.client(), "d", 1, 0);
  });
  EXPECT_EQ(reader->Read(got, sizeof got, Clock::time_point::max()), 1);
  late.get();
  loop.CloseClient();
  EXPECT_EQ(reader->Read(got, sizeof got, Clock::now() + milliseconds(10000)), -1);
}

// What a read without deadline that waits on a silent connection returns
// once `end` has run (-2 when it still waits 5 s later).
template <typename End>
int WaitingReadAfter(plat::OwnSocketReader& reader, End end) {
  uint8_t got[16];
  auto waiting = std::async(std::launch::async, [&] { return reader.Read(got, sizeof got, Clock::time_point::max()); });
  EXPECT_EQ(waiting.wait_for(milliseconds(300)), std::future_status::timeout);
  end();
  return waiting.wait_for(milliseconds(5000)) == std::future_status::ready ? waiting.get() : -2;
}

TEST(Win32OwnSocketReader, EndingItsReadsWakesTheReaderAndEndsTheServersLaterWaits) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  auto reader = plat::OwnSocketReader::Open(loop.ends());
  ASSERT_TRUE(reader);
  ASSERT_EQ(WaitingReadAfter(*reader, [&] { reader->EndReads(); }), -1);
  uint8_t got[16];
  EXPECT_EQ(reader->Read(got, sizeof got, Clock::now() + milliseconds(1000)), -1);
  // Writes still go out.
  ASSERT_EQ(send(loop.accepted(), "ok", 2, 0), 2);
  char back[2];
  EXPECT_EQ(recv(loop.client(), back, 2, MSG_WAITALL), 2);
  // The server's own wait for input, which begins after the reader has gone,
  // fails though the client is silent.
  reader.reset();
  const auto start = Clock::now();
  EXPECT_EQ(ReadUntilEnd(loop.accepted()), -1);
  EXPECT_LT(Clock::now() - start, milliseconds(5000));
  // Once the server has closed its socket, nothing of it stays open.
  closesocket(loop.accepted());
  EXPECT_EQ(ReadUntilEnd(loop.client()), 0);
}

// Sends `frame` to a client that reads nothing, until neither its side nor
// this one takes any more; the bytes sent.
size_t Stall(SOCKET s, const std::string& frame) {
  size_t sent = 0;
  for (int quiet = 0; quiet < 2;) {
    const size_t before = sent;
    for (int n; (n = send(s, frame.data(), static_cast<int>(frame.size()), 0)) > 0;) sent += static_cast<size_t>(n);
    quiet = sent == before ? quiet + 1 : 0;
    Sleep(50);
  }
  return sent;
}

// As when a stalled client is disconnected while its frames are read.
TEST(Win32OwnSocketReader, AConnectionShutDownEndsAWaitingRead) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  auto reader = plat::OwnSocketReader::Open(loop.ends());
  ASSERT_TRUE(reader);
  ASSERT_EQ(WaitingReadAfter(*reader, [&] { EXPECT_TRUE(plat::ShutDownConnection(loop.ends())); }), -1);
  EXPECT_EQ(ReadUntilEnd(loop.client()), 0);
}

TEST(Win32TcpConnection, FramesGoWhileTheSendBufferTakesThemAndWaitForRoomWhenTheClientStalls) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  const intptr_t s = loop.ends().socket;
  EXPECT_TRUE(plat::SendBufferTakes(-1, 1 << 20));
  u_long non_blocking = 1;
  ioctlsocket(loop.accepted(), FIONBIO, &non_blocking);
  // The client reads nothing: frames go until the buffer takes no more.
  const std::string frame(3000, 'f');
  size_t sent = 0;
  while (plat::SendBufferTakes(s, frame.size()) && sent < (size_t{256} << 20)) {
    const int n = send(loop.accepted(), frame.data(), static_cast<int>(frame.size()), 0);
    ASSERT_EQ(n, static_cast<int>(frame.size())) << "after " << sent << " bytes";
    sent += static_cast<size_t>(n);
  }
  ASSERT_FALSE(plat::SendBufferTakes(s, frame.size())) << sent << " bytes taken";
  // What the client's side takes in still moves on: filled until nothing
  // moves any more.
  sent += Stall(loop.accepted(), frame);
  ASSERT_FALSE(plat::SendBufferTakes(s, frame.size()));
  auto start = Clock::now();
  plat::WaitForSendRoom(s, 300);
  EXPECT_GE(Clock::now() - start, milliseconds(250));
  // Room comes back as the client reads.
  auto reading = std::async(std::launch::async, [&] {
    std::vector<char> sink(1 << 16);
    for (size_t left = sent; left > 0;) {
      const int n = recv(loop.client(), sink.data(), static_cast<int>(sink.size()), 0);
      if (n <= 0) break;
      left -= static_cast<size_t>(n);
    }
  });
  start = Clock::now();
  plat::WaitForSendRoom(s, 20000);
  EXPECT_LT(Clock::now() - start, milliseconds(10000));
  reading.get();
  EXPECT_TRUE(plat::SendBufferTakes(s, frame.size()));

  // Stalled again: a wait for room ends at once when the connection is shut
  // down, as the stall watch does.
  Stall(loop.accepted(), frame);
  auto waiting = std::async(std::launch::async, [&] { plat::WaitForSendRoom(s, 20000); });
  EXPECT_EQ(waiting.wait_for(milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(plat::ShutDownConnection(loop.ends()));
  EXPECT_EQ(waiting.wait_for(milliseconds(5000)), std::future_status::ready);
}

// Frames are read in small pieces (a head, a mask, a payload): every byte
// comes once and in order whatever the sizes asked for, a read of any size
// takes what is there, and a read after the end of the reads gets nothing
// more, even of bytes already received.
TEST(Win32OwnSocketReader, SmallAndLargeReadsTakeEveryByteOnceInOrder) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  auto reader = plat::OwnSocketReader::Open(loop.ends());
  ASSERT_TRUE(reader);
  std::string sent(100000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>((i * 31 + (i >> 8)) & 0xFF);
  auto sending = std::async(std::launch::async, [&] {
    for (size_t at = 0; at < sent.size();) {
      const int n = send(loop.client(), sent.data() + at, static_cast<int>(std::min<size_t>(7001, sent.size() - at)), 0);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  });
  std::string got;
  const size_t sizes[] = {1, 1, 2, 4, 125, 3, 65536, 1, 20000, 16384, 9};
  std::vector<uint8_t> buffer(65536);
  for (size_t i = 0; got.size() < sent.size(); ++i) {
    const int n = reader->Read(buffer.data(), sizes[i % std::size(sizes)], Clock::now() + milliseconds(10000));
    ASSERT_GT(n, 0) << "after " << got.size() << " bytes";
    ASSERT_LE(static_cast<size_t>(n), sizes[i % std::size(sizes)]);
    got.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
  }
  sending.get();
  EXPECT_TRUE(got == sent);
  ASSERT_EQ(send(loop.client(), "xyz", 3, 0), 3);
  uint8_t one;
  ASSERT_EQ(reader->Read(&one, 1, Clock::now() + milliseconds(10000)), 1);
  reader->EndReads();
  EXPECT_EQ(reader->Read(&one, 1, Clock::now() + milliseconds(100)), -1);
}

// The sender of a stalled client waits for room on the socket while its
// reader waits for the client's next frame, on a copy of the same socket:
// neither wait takes the other's wake-up (an event selection is the
// socket's, whichever handle made it).
TEST(Win32OwnSocketReader, AReadWaitsBesideAWaitForSendRoomOnTheSameSocket) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  auto reader = plat::OwnSocketReader::Open(loop.ends());
  ASSERT_TRUE(reader);
  u_long non_blocking = 1;
  ioctlsocket(loop.accepted(), FIONBIO, &non_blocking);
  Stall(loop.accepted(), std::string(3000, 'f'));
  uint8_t got[4];
  auto reading = std::async(std::launch::async, [&] { return reader->Read(got, sizeof got, Clock::time_point::max()); });
  EXPECT_EQ(reading.wait_for(milliseconds(300)), std::future_status::timeout);
  // The wait for room begins while the read waits.
  auto waiting = std::async(std::launch::async, [&] {
    plat::WaitForSendRoom(static_cast<intptr_t>(loop.accepted()), 20000);
  });
  EXPECT_EQ(waiting.wait_for(milliseconds(300)), std::future_status::timeout);
  ASSERT_EQ(send(loop.client(), "ab", 2, 0), 2);
  ASSERT_EQ(reading.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(reading.get(), 2);
  EXPECT_EQ(waiting.wait_for(milliseconds(0)), std::future_status::timeout);
  ASSERT_TRUE(plat::ShutDownConnection(loop.ends()));
  EXPECT_EQ(waiting.wait_for(milliseconds(5000)), std::future_status::ready);
}

// The program's own waits on a socket wait on its events: they end as soon
// as the socket is ready, at their deadline, or on a wake, and leave the
// socket without the event selection (a socket that keeps one cannot be
// made blocking again, as the server does before it closes a connection).
TEST(Win32SocketWait, EndsWhenReadyAtItsDeadlineOrOnAWakeAndLeavesNoSelection) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  const SOCKET s = loop.accepted();
  u_long blocking = 0;
  auto start = Clock::now();
  EXPECT_EQ(plat::WaitForSocket(s, false, start + milliseconds(300)), 0);
  EXPECT_GE(Clock::now() - start, milliseconds(250));
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &blocking), 0);
  // Ready already: no wait; writable at once.
  EXPECT_EQ(plat::WaitForSocket(s, true, Clock::now() + milliseconds(20000)), 1);
  auto late = std::async(std::launch::async, [&] {
    Sleep(200);
    send(loop.client(), "d", 1, 0);
  });
  EXPECT_EQ(plat::WaitForSocket(s, false, Clock::time_point::max()), 1);
  late.get();
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &blocking), 0);
  char byte;
  ASSERT_EQ(recv(s, &byte, 1, 0), 1);
  // A wake given to the wait, and a wake of every wait on the socket.
  const HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto woken = std::async(std::launch::async, [&] { return plat::WaitForSocket(s, false, Clock::time_point::max(), wake); });
  EXPECT_EQ(woken.wait_for(milliseconds(300)), std::future_status::timeout);
  SetEvent(wake);
  ASSERT_EQ(woken.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(woken.get(), 0);
  CloseHandle(wake);
  auto waiting = std::async(std::launch::async, [&] { return plat::WaitForSocket(s, false, Clock::time_point::max()); });
  EXPECT_EQ(waiting.wait_for(milliseconds(300)), std::future_status::timeout);
  plat::WakeSocketWaits(s);
  ASSERT_EQ(waiting.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 0);
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &blocking), 0);
  // The end of the stream is ready to be read; a handle that is no socket
  // fails at once.
  loop.CloseClient();
  EXPECT_EQ(plat::WaitForSocket(s, false, Clock::now() + milliseconds(10000)), 1);
  EXPECT_EQ(plat::WaitForSocket(INVALID_SOCKET, false, Clock::now() + milliseconds(10000)), -1);
}

// The TCP client (the update check's, and the one that wakes the server's
// listener at its stop) connects, sends and receives within its time-outs.
TEST(Win32TcpClient, ConnectsSendsAndReceivesWithinItsTimeOuts) {
  Loopback loop(false);
  ASSERT_TRUE(loop.ok());
  plat::TcpClient client;
  EXPECT_FALSE(client.Connect("", 1, 1000));
  ASSERT_TRUE(client.Connect("127.0.0.1", static_cast<uint16_t>(loop.ends().local_port), 10000));
  sockaddr_in peer{};
  int length = sizeof peer;
  const SOCKET accepted = accept(loop.listener(), reinterpret_cast<sockaddr*>(&peer), &length);
  ASSERT_NE(accepted, INVALID_SOCKET);
  char buffer[16];
  auto start = Clock::now();
  EXPECT_EQ(client.Receive(buffer, sizeof buffer, 300), plat::TcpClient::kNothingYet);
  EXPECT_GE(Clock::now() - start, milliseconds(250));
  ASSERT_TRUE(client.SendAll("ping", 4, 10000));
  char got[4];
  ASSERT_EQ(recv(accepted, got, 4, MSG_WAITALL), 4);
  auto answer = std::async(std::launch::async, [&] {
    Sleep(200);
    send(accepted, "pong", 4, 0);
  });
  std::string reply;
  while (reply.size() < 4) {
    const int32_t n = client.Receive(buffer, sizeof buffer, 10000);
    ASSERT_GT(n, 0);
    reply.append(buffer, static_cast<size_t>(n));
  }
  answer.get();
  EXPECT_EQ(reply, "pong");
  closesocket(accepted);
  EXPECT_EQ(client.Receive(buffer, sizeof buffer, 10000), 0);
  // A port that nobody listens on: refused well before the time-out.
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in free_address{};
  free_address.sin_family = AF_INET;
  free_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  length = sizeof free_address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&free_address), length), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&free_address), &length), 0);
  closesocket(probe);
  start = Clock::now();
  EXPECT_FALSE(client.Connect("127.0.0.1", ntohs(free_address.sin_port), 30000));
  EXPECT_LT(Clock::now() - start, milliseconds(20000));
  EXPECT_FALSE(client.IsOpen());
}

// The other loopback address, held without being served: connections are
// refused, no other socket gets it, and it is free again once let go.
TEST(Win32TcpPortHold, HoldsAnAddressThatNobodyElseGetsAndRefusesConnections) {
  plat::StartSocketLayer();
  for (const char* address : {"::1", "127.0.0.1"}) {
    // A free port of that address.
    SOCKET probe = socket(address[0] == ':' ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage a{};
    int length;
    if (address[0] == ':') {
      auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
      a6.sin6_family = AF_INET6;
      a6.sin6_addr = in6addr_loopback;
      length = sizeof a6;
    } else {
      auto& a4 = reinterpret_cast<sockaddr_in&>(a);
      a4.sin_family = AF_INET;
      a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof a4;
    }
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), length), 0) << address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
    closesocket(probe);
    const int port = ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);

    plat::TcpPortHold hold;
    const plat::PortHoldResult held = hold.Hold(address, port);
    // Wine shares the address with the host's programs that ask for it.
    EXPECT_TRUE(held == plat::PortHoldResult::kHeld || held == plat::PortHoldResult::kNotExclusive) << address;
    plat::TcpPortHold other;
    EXPECT_EQ(other.Hold(address, port), plat::PortHoldResult::kTaken) << address;
    SOCKET sharer = socket(a.ss_family, SOCK_STREAM, IPPROTO_TCP);
    const BOOL yes = TRUE;
    setsockopt(sharer, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    EXPECT_NE(bind(sharer, reinterpret_cast<sockaddr*>(&a), length), 0) << address;
    closesocket(sharer);
    SOCKET client = socket(a.ss_family, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(connect(client, reinterpret_cast<sockaddr*>(&a), length), 0) << address;
    closesocket(client);
    hold.Release();
    EXPECT_TRUE(other.Hold(address, port) == held) << address;
  }
  plat::TcpPortHold hold;
  EXPECT_EQ(hold.Hold("localhost", 8081), plat::PortHoldResult::kFailed);
  EXPECT_EQ(hold.Hold("::1", 0), plat::PortHoldResult::kFailed);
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
