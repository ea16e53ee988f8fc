// An HTTP server for one test, on a free port of 127.0.0.1, run by a thread
// of its own: for each connection it reads the request up to its blank line,
// keeps it, and answers with the reply set for the test (sent piece by piece)
// and closes, or, when told to stall, keeps the connection open and silent
// until the server stops.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_socket.h"

namespace testsupport {

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    listener_ = ListenOnLoopback(0, 8, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackHttpServer() {
    stop_ = true;
    thread_.join();
    CloseSocket(listener_);
  }

  // "127.0.0.1:port".
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  uint16_t Port() const { return port_; }

  // The reply, sent as the given pieces, one send each.
  void Reply(std::vector<std::string> pieces) {
    std::lock_guard<std::mutex> hold(lock_);
    pieces_ = std::move(pieces);
  }
  void Stall() { stall_ = true; }

  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }

 private:
  bool WaitReadable(Socket s) {
    while (!stop_) {
      if (testsupport::WaitReadable(s, 20)) return true;
    }
    return false;
  }

  void Run() {
    while (WaitReadable(listener_)) {
      const Socket s = AcceptConnection(listener_);
      if (s == kNoSocket) continue;
      Serve(s);
      CloseSocket(s);
    }
  }

  void Serve(Socket fd) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && WaitReadable(fd)) {
      const long n = ReceiveSome(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::vector<std::string> pieces;
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(request);
      pieces = pieces_;
    }
    if (stall_) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    for (const std::string& piece : pieces) {
      if (SendSome(fd, piece.data(), piece.size()) < 0) return;
    }
  }

  Socket listener_ = kNoSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stall_{false};
  mutable std::mutex lock_;
  std::vector<std::string> pieces_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A port of 127.0.0.1 on which nothing listens (bound, then closed).
inline uint16_t ClosedLoopbackPort() {
  uint16_t port = 0;
  CloseSocket(ListenOnLoopback(0, 1, &port));
  return port;
}

}  // namespace testsupport
