/*
 * Builds the 27-byte motion packet in a fixed 64-byte buffer and sends it as one framed UDP
 * datagram. BuildMotionPacket clears the length, reserves byte 0, appends the command and six
 * floats through AppendPacketByte and AppendPacketFloat, then CloseMotionPacket appends the XOR
 * check and fills byte 0. SendMotionPacket escapes the bytes into a stack frame, and the debug
 * path gets its socket from LinkSendSocket.
 */
#include "motion/motion_packet.h"

#include <bit>

#include "motion/udp_link.h"

namespace {

constexpr uint8_t kFrameStart = 0xA5;
constexpr uint8_t kFrameEscape = 0x55;

// Room for the start byte and every byte of a full packet written as two.
constexpr uint32_t kFrameRoom = 1 + 2 * sizeof(MotionPacket::data);

}  // namespace

void AppendPacketByte(MotionPacket* packet, uint8_t byte) {
  // A full buffer drops the byte and leaves length at 64, so no caller can write past data.
  if (packet->length >= sizeof packet->data) return;
  packet->data[packet->length++] = byte;
}

void AppendPacketFloat(MotionPacket* packet, float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  // Shifts of 24, 16, 8 and 0 put the most significant byte first whatever the host; 1.0f (bits
  // 0x3F800000) appends 3F 80 00 00.
  for (int shift = 24; shift >= 0; shift -= 8) AppendPacketByte(packet, static_cast<uint8_t>(bits >> shift));
}

void CloseMotionPacket(MotionPacket* packet) {
  uint8_t check = 0;
  // Starts at 1 so byte 0 stays out of the check; the second bound keeps a bad length inside data.
  for (uint32_t i = 1; i < packet->length && i < sizeof packet->data; ++i) check ^= packet->data[i];
  AppendPacketByte(packet, check);
  // Set after the XOR, so the count byte never enters the check.
  packet->data[0] = kMotionPacketCount;
}

void BuildMotionPacket(MotionPacket* packet, uint8_t command, float value1, float value2, float value3, float value4,
                       float value5, float value6) {
  packet->length = 0;
  AppendPacketByte(packet, 0);  // byte 0, set by the close
  AppendPacketByte(packet, command);
  for (float value : {value1, value2, value3, value4, value5, value6}) AppendPacketFloat(packet, value);
  CloseMotionPacket(packet);
}

int32_t SendMotionPacket(const MotionPacket* packet, const plat::UdpSocket& socket, uint32_t address, uint16_t port) {
  uint8_t frame[kFrameRoom];
  uint32_t at = 0;
  frame[at++] = kFrameStart;
  // Clamped to 64 because each byte takes at most two frame bytes, and frame holds exactly 1 +
  // 128.
  const uint32_t length = packet->length < sizeof packet->data ? packet->length : sizeof packet->data;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t byte = packet->data[i];
    if (byte == kFrameStart) {
      frame[at++] = kFrameEscape;
      frame[at++] = 0x00;
    } else if (byte == kFrameEscape) {
      frame[at++] = kFrameEscape;
      frame[at++] = kFrameEscape;
    } else {
      frame[at++] = byte;
    }
  }
  return socket.SendTo(address, port, frame, static_cast<int32_t>(at));
}

const plat::UdpSocket& LinkSendSocket(CUdpLink& link) {
  if (!link.m_socket.IsOpen()) link.m_socket.Open();
  return link.m_socket;
}

void SendMotionDebugCommand(uint16_t type, CUdpLink& link, uint32_t address, uint16_t port) {
  // Type 0 sends nothing and leaves the socket as it is.
  if (type == 0) return;
  MotionPacket packet;
  BuildMotionPacket(&packet, type == 1 ? kMotionCommandPosition : kMotionCommandSpeed, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                    0.0f);
  SendMotionPacket(&packet, LinkSendSocket(link), address, port);
}
