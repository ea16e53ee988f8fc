// The motion-platform packet: 27 bytes (a count byte of 25, a command byte,
// six big-endian IEEE single floats and an XOR check byte) sent as one framed
// UDP datagram per motion step, or with a debug command to the debug port.
//
// The frame is the start byte 0xA5 followed by the packet bytes, each 0xA5
// written as 0x55 0x00 and each 0x55 as 0x55 0x55; there is no end marker.
#pragma once

#include <cstdint>

#include "platform/udp_socket.h"

class CUdpLink;

struct MotionPacket {
  uint32_t length;   // bytes of data in use: 27 for every packet built here
  uint8_t data[64];
};

constexpr uint8_t kMotionPacketCount = 25;      // byte 0: the bytes between it and the check byte
constexpr uint32_t kMotionPacketLength = 27;
constexpr uint8_t kMotionCommandValues = 56;    // the six motion values
constexpr uint8_t kMotionCommandPosition = 100; // debug type 1, "Position"
constexpr uint8_t kMotionCommandSpeed = 101;    // any other debug type, "Speed"

// The packet built piece by piece: one byte at position length (ignored once
// the data is full), one float most significant byte first, and the close
// (the XOR of bytes 1 to length - 1 appended, byte 0 set to 25).
void AppendPacketByte(MotionPacket* packet, uint8_t byte);
void AppendPacketFloat(MotionPacket* packet, float value);
void CloseMotionPacket(MotionPacket* packet);

// The whole packet: byte 0 reserved, the command, the six values in argument
// order and the check byte.
void BuildMotionPacket(MotionPacket* packet, uint8_t command, float value1, float value2, float value3, float value4,
                       float value5, float value6);

// Frames the packet and sends it as one datagram to address:port (host
// order) on `socket` as it is at the moment of the call. Returns the bytes
// sent, or -1 when the send failed (a closed socket included).
int32_t SendMotionPacket(const MotionPacket* packet, const plat::UdpSocket& socket, uint32_t address, uint16_t port);

// The socket a link sends its motion packets on, opened on the link's first
// send (IPv4, broadcast allowed, non-blocking). An open that fails leaves it
// closed, so that send fails quietly and the next one tries again.
const plat::UdpSocket& LinkSendSocket(CUdpLink& link);

// The debug command of a debug type: nothing for 0, command 100 for 1 and 101
// for any other type, all six values 0.0, sent on the link's socket.
void SendMotionDebugCommand(uint16_t type, CUdpLink& link, uint32_t address, uint16_t port);
