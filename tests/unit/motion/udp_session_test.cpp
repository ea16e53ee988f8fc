/*
 * Tests the UDP session's sending side against loopback peers. Each test builds its own session
 * with an open socket, fills client slots by hand, then checks which peers receive the bytes and
 * how the sent-byte counter moves. Host and log settings are read from the global instance, not
 * from the session under test, so TearDown resets them there. It also covers the instance's
 * identity, trigger routing, failed sends, and the host-name and address helpers.
 */
#include "motion/udp_session.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/motion/udp_peer.h"

namespace {

using udptest::Bytes;
using udptest::Hex;
using udptest::kLoopback;
using udptest::UdpPeer;

// Distinct 127.0.0.x addresses let several peers bind separate loopback addresses on one host;
// Local(2) is 0x7F000002.
constexpr uint32_t Local(uint8_t last) { return 0x7F000000u | last; }  // 127.0.0.last

// Keeps each formatted line so a test can compare the exact text.
class RecordingLog : public CSessionLog {
 public:
  void Printf(const char* format, ...) override {
    // vsnprintf cuts lines longer than 511 characters.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines.push_back(text);
  }
  std::vector<std::string> lines;
};

// A session with an open socket; the global session stays the instance.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<CUDPSession>();
    ASSERT_TRUE(session->m_udp_socket.Open());
  }
  void TearDown() override {
    // The instance is global and outlives each test, so the host flag and log set through it are
    // cleared here.
    CUDPSession::Instance()->m_is_host = 0;
    CUDPSession::Instance()->m_log = nullptr;
  }
  void UsePeer(int slot, uint32_t public_ip, uint16_t public_port, uint32_t private_ip = 0,
               uint16_t private_port = 0) {
    UdpClientSlot& s = session->m_clients[slot];
    s.in_use = 1;
    s.public_ip = public_ip;
    s.public_port = public_port;
    s.private_ip = private_ip;
    s.private_port = private_port;
  }
  // Expected wire bytes for identifier 0x01020304 followed by one u32, 8 bytes in all, built the
  // same way the tests build what they send.
  Bytes Message(uint32_t value) {
    CMessageBuffer m(CMessageBuffer::kGrowing);
    m.Begin(0x01020304u);
    m.WriteU32(value);
    return Bytes(m.GetData(), m.GetData() + m.GetSize());
  }

  std::unique_ptr<CUDPSession> session;
};

TEST(SessionInstanceTest, FirstSessionStaysTheInstance) {
  CUDPSession* first = CUDPSession::Instance();
  ASSERT_NE(first, nullptr);  // the global one, built at load
  {
    // A later session does not replace the instance; it starts with a closed socket and ports 5555
    // and 5557.
    CUDPSession second;
    EXPECT_EQ(CUDPSession::Instance(), first);
    EXPECT_FALSE(second.m_udp_socket.IsOpen());
    EXPECT_EQ(second.m_udp_port, 5555);
    EXPECT_EQ(second.m_third_port, 5557);
  }
  EXPECT_EQ(CUDPSession::Instance(), first);
}

TEST_F(SessionTest, SendToAllClientsSkipsItsOwnSlot) {
  UdpPeer server, own, peer5;
  UsePeer(0, kLoopback, server.port());
  UsePeer(3, Local(99), own.port());
  UsePeer(5, kLoopback, peer5.port());
  // Slot 3 is this session's own, so it is skipped even though it is in use.
  session->m_client_index = 3;

  CMessageBuffer m(CMessageBuffer::kGrowing);
  m.Begin(0x01020304u);
  m.WriteU32(7);
  // The result counts the clients sent to, here slots 0 and 5.
  EXPECT_EQ(session->SendToAllClients(m), 2u);
  for (UdpPeer* p : {&server, &peer5}) {
    auto got = p->Receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, Message(7));
  }
  EXPECT_TRUE(own.Quiet());
  // Two 8-byte messages: 2 x 8 = 16 bytes counted.
  EXPECT_EQ(session->m_bytes_sent, 16u);
}

TEST_F(SessionTest, PeersBehindTheSameAddressGetThePrivateOne) {
  UdpPeer at_private(Local(2)), at_public(Local(3)), unused(kLoopback);
  UsePeer(0, kLoopback, 1);  // own slot: public address 127.0.0.1
  UsePeer(1, kLoopback, unused.port(), Local(2), at_private.port());
  UsePeer(2, Local(3), at_public.port(), Local(4), unused.port());

  CMessageBuffer m(CMessageBuffer::kGrowing);
  m.Begin(0x01020304u);
  m.WriteU32(9);
  EXPECT_TRUE(session->SendToClient(session->m_clients[1], m));
  EXPECT_TRUE(session->SendToClient(session->m_clients[2], m));
  for (UdpPeer* p : {&at_private, &at_public}) {
    auto got = p->Receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, Message(9));
  }
  // unused sits at slot 1's public port and slot 2's private port; silence there shows neither
  // send used the wrong address.
  EXPECT_TRUE(unused.Quiet());
}

TEST_F(SessionTest, TriggerGoesToClientsServerOrNowhere) {
  UdpPeer server, client;
  session->m_client_index = 4;
  UsePeer(4, Local(99), 1);
  UsePeer(6, kLoopback, client.port());
  // The trailing 04 00 00 00 is the client index 4 as a 32-bit little-endian value.
  const Bytes trigger = Hex("55 91 d5 fb 04 00 00 00");
  CMessageBuffer& built = session->m_buffers[CUDPSession::kTriggerBuffer];

  // Not the host, no server: built, sent nowhere.
  session->SendTrigger();
  EXPECT_EQ(Bytes(built.GetData(), built.GetData() + built.GetSize()), trigger);
  EXPECT_EQ(session->m_bytes_sent, 0u);
  EXPECT_TRUE(client.Quiet());

  // Not the host, with a server: to the server only.
  UsePeer(0, kLoopback, server.port());
  session->SendTrigger();
  auto got = server.Receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bytes, trigger);
  EXPECT_TRUE(client.Quiet());

  // The instance hosts the session: to every client, the server included.
  CUDPSession::Instance()->m_is_host = 1;
  session->SendTrigger();
  for (UdpPeer* p : {&server, &client}) {
    auto again = p->Receive();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->bytes, trigger);
  }
  // Three 8-byte triggers arrived, one to the server and then one each to server and client, 3 x 8
  // = 24; the first trigger counted nothing, and slot 4, this session's own, was skipped.
  EXPECT_EQ(session->m_bytes_sent, 24u);
}

TEST_F(SessionTest, FailedSendsCountNothing) {
  CMessageBuffer too_long(CMessageBuffer::kGrowing);
  too_long.Begin(1);
  // 70000 bytes exceed the largest UDP datagram, so the send fails and nothing is counted.
  too_long.WriteBytes(nullptr, 70000);  // more than a datagram can carry
  EXPECT_FALSE(session->SendTo(kLoopback, 9, too_long));
  EXPECT_EQ(session->m_bytes_sent, 0u);
  EXPECT_FALSE(session->SendToServer(too_long));  // slot 0 empty

  // Without a socket: false, and the failure text on the instance's log when
  // it has one.
  session->m_udp_socket.Close();
  CMessageBuffer m(CMessageBuffer::kGrowing);
  m.Begin(1);
  // With no log on the instance the failure is silent.
  EXPECT_FALSE(session->SendTo(kLoopback, 9, m));
  RecordingLog log;
  CUDPSession::Instance()->m_log = &log;
  EXPECT_FALSE(session->SendTo(kLoopback, 9, m));
  EXPECT_EQ(log.lines, std::vector<std::string>({"CUDPSession::SendTo() => FAILED m_udp_socket == INVALID_SOCKET)"}));
}

TEST(SessionHelpersTest, HostNameAndAddresses) {
  EXPECT_EQ(InitWinsock(), 0);
  char name[256];
  char expected[256];
  plat::GetHostName(expected, sizeof expected);
  // GetHostName fills the buffer it is given and returns that same pointer.
  EXPECT_EQ(GetHostName(name), name);
  EXPECT_STREQ(name, expected);

  struct Case {
    const char* text;
    bool resolves;
    uint32_t address;
  };
  // Numeric text, including the all-ones address, and host names both resolve; the empty string
  // does not.
  const Case cases[] = {
      {"127.0.0.1", true, kLoopback},
      {"255.255.255.255", true, 0xFFFFFFFFu},
      {"localhost", true, kLoopback},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 0;
    EXPECT_EQ(ResolveAddress(c.text, &address), c.resolves);
    if (c.resolves) {
      EXPECT_EQ(address, c.address);
    }
  }
  uint32_t address = 0;
  // A null name returns false.
  EXPECT_FALSE(ResolveAddress(nullptr, &address));
}

}  // namespace
