// Motion packets as the platform receives them: the frame bytes of built
// packets, the byte substitutions, and sends that cannot go out.
#include "motion/motion_packet.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "motion/udp_link.h"
#include "tests/unit/motion/udp_peer.h"
#include "tests/unit/motion_step/hex_runs.h"

namespace {

using udptest::Bytes;
using framehex::Zeros;
using udptest::Hex;
using framehex::Repeat;
using udptest::UdpPeer;

TEST(MotionPacket, FramesArriveAsOneDatagramEach) {
  const float a5 = std::bit_cast<float>(0xA5A5A5A5u);
  const struct {
    const char* what;
    uint8_t command;
    float values[6];
    std::string frame;
  } rows[] = {
      // All values +0.0: the check byte equals the command byte.
      {"position", kMotionCommandPosition, {0, 0, 0, 0, 0, 0}, "a5 19 64" + Zeros(24) + "64"},
      {"speed", kMotionCommandSpeed, {0, 0, 0, 0, 0, 0}, "a5 19 65" + Zeros(24) + "65"},
      // Values in argument order, most significant byte first.
      {"order", kMotionCommandValues, {-125.0f, 1.0f, 0.0f, 5.0f, 10.0f, -20.0f},
       "a5 19 38 c2fa0000 3f800000 00000000 40a00000 41200000 c1a00000 5f"},
      // Every byte but the first substituted: the longest frame of a packet.
      {"all substituted", 0x55, {a5, a5, a5, a5, a5, a5}, "a5 19 5555" + Repeat("5500", 24) + "5555"},
  };
  UdpPeer peer;
  CUdpLink link;
  for (const auto& row : rows) {
    MotionPacket packet;
    BuildMotionPacket(&packet, row.command, row.values[0], row.values[1], row.values[2], row.values[3],
                      row.values[4], row.values[5]);
    EXPECT_EQ(packet.length, kMotionPacketLength) << row.what;
    const Bytes frame = Hex(row.frame);
    EXPECT_EQ(SendMotionPacket(&packet, LinkSendSocket(link), udptest::kLoopback, peer.port()),
              static_cast<int32_t>(frame.size()))
        << row.what;
    auto got = peer.Receive();
    ASSERT_TRUE(got.has_value()) << row.what;
    EXPECT_EQ(got->bytes, frame) << row.what;
    EXPECT_EQ(got->address, udptest::kLoopback) << row.what;
  }
}

TEST(MotionPacket, PiecesStopAtTheEndOfTheData) {
  MotionPacket packet{};
  for (int i = 0; i < 70; ++i) AppendPacketByte(&packet, static_cast<uint8_t>(i));
  EXPECT_EQ(packet.length, sizeof packet.data);
  EXPECT_EQ(packet.data[63], 63);
  AppendPacketFloat(&packet, 1.0f);
  CloseMotionPacket(&packet);
  EXPECT_EQ(packet.length, sizeof packet.data);
  EXPECT_EQ(packet.data[0], kMotionPacketCount);

  // A full packet still frames within bounds and goes out whole.
  UdpPeer peer;
  CUdpLink link;
  EXPECT_GT(SendMotionPacket(&packet, LinkSendSocket(link), udptest::kLoopback, peer.port()), 64);
  auto got = peer.Receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bytes.front(), 0xA5);
}

TEST(MotionPacket, SendOnAClosedSocketFails) {
  MotionPacket packet;
  BuildMotionPacket(&packet, kMotionCommandValues, 0, 0, 0, 0, 0, 0);
  plat::UdpSocket closed;
  EXPECT_EQ(SendMotionPacket(&packet, closed, udptest::kLoopback, 9), -1);
}

TEST(MotionPacket, ALinkOpensItsSocketOnceOnFirstSend) {
  CUdpLink link;
  EXPECT_FALSE(link.m_socket.IsOpen());
  UdpPeer peer;
  SendMotionDebugCommand(0, link, udptest::kLoopback, peer.port());
  EXPECT_FALSE(link.m_socket.IsOpen());  // type 0 sends nothing
  EXPECT_TRUE(peer.Quiet());
  SendMotionDebugCommand(1, link, udptest::kLoopback, peer.port());
  SendMotionDebugCommand(7, link, udptest::kLoopback, peer.port());
  auto first = peer.Receive();
  auto second = peer.Receive();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->bytes[2], kMotionCommandPosition);
  EXPECT_EQ(second->bytes[2], kMotionCommandSpeed);
  EXPECT_EQ(first->port, second->port);  // one socket, not one per send
}

}  // namespace
