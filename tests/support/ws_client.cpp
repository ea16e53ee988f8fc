/*
 * Implements a minimal WebSocket client for tests over one loopback socket kept in fd_. Connect
 * performs the upgrade handshake. SendFrame writes masked frames and SendRaw writes arbitrary
 * bytes, while ReadText and WaitClosedByServer read what the server sends back. Every read goes
 * through WaitReadable in 100 ms slices, so each wait ends at its deadline instead of blocking.
 */
#include "tests/support/ws_client.h"

#include <chrono>
#include <cstdint>

#include "tests/support/test_socket.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A deadline already past becomes 0, which makes the following ReadExact give up at once.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

bool WsClient::Connect(int port, const std::string& key, int receive_buffer) {
  // Dropping any earlier connection first lets the same client connect again.
  Close();
  fd_ = ConnectToLoopback(port, receive_buffer);
  if (fd_ == kNoSocket) return false;
  std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                        "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (SendSome(fd_, request.data(), request.size()) != static_cast<long>(request.size())) return false;
  std::string reply;
  // Reading one byte at a time stops exactly at the blank line, so frame bytes the server sends
  // right after the handshake stay in the socket for ReadText.
  while (reply.find("\r\n\r\n") == std::string::npos) {
    char c;
    if (!ReadExact(&c, 1, 5000)) return false;
    reply.push_back(c);
  }
  // Only a status line starting with HTTP/1.1 101 counts as an accepted upgrade.
  return reply.rfind("HTTP/1.1 101", 0) == 0;
}

bool WsClient::SendFrame(int opcode, const std::string& text) {
  std::string frame;
  // 0x80 sets FIN, so each frame is a whole message; the low four bits carry the opcode.
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  if (text.size() < 126) {
    // 0x80 sets the mask bit that client frames carry; lengths under 126 fit in the same byte.
    frame.push_back(static_cast<char>(0x80 | text.size()));
  } else {
    // Longer payloads put 126 here and the length in the next two bytes, high byte first: 200
    // bytes give 0xFE, 0x00, 0xC8.
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(text.size() >> 8));
    frame.push_back(static_cast<char>(text.size() & 0xFF));
  }
  const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  // Each payload byte is XORed with the mask key byte at its position modulo 4.
  for (size_t i = 0; i < text.size(); i++) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
  return SendSome(fd_, frame.data(), frame.size()) == static_cast<long>(frame.size());
}

bool WsClient::SendRaw(const std::string& bytes) {
  // Sends until every byte has gone, resuming after partial sends; the bytes go out as given,
  // without framing.
  for (size_t at = 0; at < bytes.size();) {
    const long n = SendSome(fd_, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

std::string WsClient::ReadText(int wait_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  uint8_t head[2];
  // All three reads share one deadline, so wait_ms bounds the whole frame; a timeout or close at
  // any step gives an empty string.
  if (!ReadExact(head, 2, MillisLeft(deadline))) return "";
  // The low seven bits of the second byte hold the length; the first byte, with FIN and opcode, is
  // read but not used.
  uint64_t length = head[1] & 0x7F;
  if (length >= 126) {
    uint8_t ext[8];
    // 126 announces a 2-byte length and 127 an 8-byte one, both high byte first: 0x01 0x00 after
    // 126 reads as 256.
    const int n = length == 126 ? 2 : 8;
    if (!ReadExact(ext, n, MillisLeft(deadline))) return "";
    length = 0;
    for (int i = 0; i < n; i++) length = (length << 8) | ext[i];
  }
  std::string payload(length, '\0');
  if (!ReadExact(payload.data(), length, MillisLeft(deadline))) return "";
  return payload;
}

bool WsClient::WaitClosedByServer(int wait_ms, std::string* received) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  char buffer[65536];
  while (Clock::now() < deadline) {
    // Short waits let the loop check the deadline even while the server stays silent.
    if (!WaitReadable(fd_, 100)) continue;
    const long n = ReceiveSome(fd_, buffer, sizeof buffer);
    // End of stream or a receive failure both count as the server having closed.
    if (n <= 0) return true;
    if (received != nullptr) received->append(buffer, static_cast<size_t>(n));
  }
  // The deadline passed with the connection still open.
  return false;
}

void WsClient::Close() {
  CloseSocket(fd_);
  // Resetting to kNoSocket makes a second Close do nothing, since CloseSocket skips kNoSocket.
  fd_ = kNoSocket;
}

bool WsClient::ReadExact(void* buffer, size_t count, int wait_ms) {
  auto* out = static_cast<char*>(buffer);
  const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  while (count > 0 && Clock::now() < deadline) {
    if (!WaitReadable(fd_, 100)) continue;
    const long n = ReceiveSome(fd_, out, count);
    // The end of the stream or a failure before count bytes arrive fails the read at once.
    if (n <= 0) return false;
    out += n;
    count -= static_cast<size_t>(n);
  }
  // A count of 0 succeeds without reading.
  return count == 0;
}

}  // namespace testsupport
