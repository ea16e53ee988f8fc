// A UDP peer for loopback tests: a socket bound to 127.0.0.x on a free port
// that sends bytes and takes datagrams with a generous deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/udp_socket.h"

namespace udptest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

inline Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

struct Datagram {
  Bytes bytes;
  uint32_t address = 0;
  uint16_t port = 0;
};

class UdpPeer {
 public:
  explicit UdpPeer(uint32_t address = kLoopback) : m_address(address) {
    EXPECT_TRUE(m_socket.Open());
    EXPECT_TRUE(m_socket.Bind(address, 0));
    m_port = m_socket.LocalPort();
    EXPECT_NE(m_port, 0);
  }

  uint32_t address() const { return m_address; }
  uint16_t port() const { return m_port; }
  plat::UdpSocket& socket() { return m_socket; }

  void Send(uint16_t port, const Bytes& bytes, uint32_t address = kLoopback) {
    ASSERT_EQ(m_socket.SendTo(address, port, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
  }

  // The next datagram, or nothing within `wait` (generous: this only bounds a
  // failing test, a passing one never waits for it).
  std::optional<Datagram> Receive(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    if (m_socket.WaitReadable(wait) != 1) return std::nullopt;
    Datagram d;
    d.bytes.resize(2048);
    int32_t n = m_socket.ReceiveFrom(&d.address, &d.port, d.bytes.data(), 2048);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(n));
    return d;
  }

  // True when nothing is waiting right now.
  bool Quiet() { return m_socket.WaitReadable(std::chrono::milliseconds(0)) == 0; }

 private:
  plat::UdpSocket m_socket;
  uint32_t m_address;
  uint16_t m_port = 0;
};

}  // namespace udptest
