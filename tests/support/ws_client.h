// A minimal WebSocket client for tests, on a plain loopback socket: the
// opening handshake, masked text frames out, unmasked frames in.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/test_socket.h"

namespace testsupport {

class WsClient {
 public:
  WsClient() = default;
  ~WsClient() { Close(); }
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Connects to "/ws" on 127.0.0.1:port; true when the server answered the
  // upgrade with 101. A `receive_buffer` other than 0 sets the socket's
  // receive buffer before connecting (a client that reads slowly).
  bool Connect(int port, const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==", int receive_buffer = 0);

  // Sends one masked text frame; false when it could not be sent whole.
  bool SendText(const std::string& text) { return SendFrame(0x1, text); }
  // The same for a frame of any opcode (FIN set).
  bool SendFrame(int opcode, const std::string& payload);
  // Sends bytes as they are (frames made by the caller); false when they
  // could not all be sent.
  bool SendRaw(const std::string& bytes);

  // The payload of the next text frame, "" when none came within
  // `wait_ms` or the connection ended.
  std::string ReadText(int wait_ms = 5000);

  // Reads what arrives until the server ends the connection, keeping it in
  // `received` when that is given; false when it is still open after
  // `wait_ms`.
  bool WaitClosedByServer(int wait_ms, std::string* received = nullptr);

  void Close();

 private:
  bool ReadExact(void* buffer, size_t count, int wait_ms);

  Socket fd_ = kNoSocket;
};

}  // namespace testsupport
