// Outgoing IPv4 stream connections with time-outs on every step.
//
// Every wait is bounded by the time-out given to it: resolving a host name,
// connecting, sending and receiving. A peer that has gone away makes a call
// fail, never raises a signal. The socket is closed on exec. One thread uses
// a connection at a time.
#pragma once

#include <cstdint>

namespace plat {

class TcpClient {
 public:
  // Receive's answer when nothing came within the time-out.
  static constexpr int32_t kNothingYet = -2;

  TcpClient() = default;
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Resolves `host` (a dotted IPv4 address, else a host name and its first
  // IPv4 address) and connects to `port`, all within `timeout_ms`. An open
  // connection is closed first. False on failure or time-out.
  bool Connect(const char* host, uint16_t port, uint32_t timeout_ms);
  // Sends all `length` bytes within `timeout_ms`; false otherwise.
  bool SendAll(const void* bytes, uint32_t length, uint32_t timeout_ms);
  // Waits at most `timeout_ms` for bytes and takes up to `size` of them: the
  // count taken, 0 when the peer closed the connection, kNothingYet when
  // nothing came in time, -1 on failure.
  int32_t Receive(void* buffer, uint32_t size, uint32_t timeout_ms);
  bool IsOpen() const { return handle_ != -1; }
  void Close();

 private:
  // The system's socket, opaque here; -1 while closed.
  intptr_t handle_ = -1;
};

}  // namespace plat
