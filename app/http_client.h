// A minimal HTTP/1.0 client for one GET request.
//
// A client object serves one request at a time: it connects to the host,
// sends the request, lets a receiver thread collect the reply until the
// server closes the connection, and finds the body behind the fixed text
// "Connection: close\r\n\r\n". One deadline (10 s unless given) covers the
// whole request: name look-up, connect, send and receive. The receiver is
// stopped and joined before any request returns on failure and before the
// client goes, so it never outlives the object.
//
// The host text may end in ":port" (port 80 otherwise); it stands as given in
// the absolute URL of the request line.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/tcp_client.h"

constexpr uint32_t kHttpChunk = 80000;          // the largest chunk, and the most a reply may hold
constexpr uint32_t kHttpTimeoutMs = 10000;      // the whole request
constexpr uint32_t kHttpTextLimit = 255;        // host and URL, in characters
constexpr const char* kHttpSpillFile = "tmp.txt";

class CHttpClient {
 public:
  // Transfer states.
  enum : int32_t { kReceiving = 0, kDone = 1, kError = 2, kStopRequested = 3, kTimedOut = 4 };

  explicit CHttpClient(uint32_t timeout_ms = kHttpTimeoutMs);
  virtual ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // The body inside the client's buffer (valid until the next request or the
  // client's end) with its length in BodyLength(), or NULL on any failure.
  const char* Get(const char* host, const char* file);
  // Builds the URL and the request text and starts the transfer.
  void Request(const char* host, const char* file);
  // Starts one transfer of `request` to the host.
  void Connect(const char* host, const char* file, const char* request);
  // Asks a running transfer to stop and waits until its receiver has ended.
  void StopTransfer();
  // The receiver's thread procedure; `client` is the CHttpClient.
  static uint32_t ReceiveThread(void* client);

  uint32_t BodyLength() const { return body_length_; }
  int32_t State() const { return state_.load(); }
  // The text of the last failure ("" when the last transfer did not fail).
  const char* ErrorText() const;

 private:
  void Fail(const char* text);
  void Receive();

  plat::TcpClient socket_;
  char host_[kHttpTextLimit + 1] = {};
  char url_[kHttpTextLimit + 1] = {};
  bool started_ = false;  // the socket layer started and both buffers exist
  std::thread receiver_;
  uint32_t timeout_ms_;
  uint64_t start_time_ = 0;  // microseconds, when the transfer began
  std::atomic<int32_t> state_{kDone};
  std::atomic<int32_t> received_{0};
  uint32_t held_ = 0;        // bytes in the response buffer; read once the state is kDone
  char* request_ = nullptr;  // the request; then each chunk received; on failure the error text
  char* response_ = nullptr; // the bytes received, until the first full chunk
  uint32_t body_length_ = 0;
};

// A new block holding a copy of the body (no terminator; at least one byte is
// allocated), its length in `size`; NULL and 0 on failure.
void* HttpGetToMemory(const char* host, const char* file, uint32_t* size,
                      uint32_t timeout_ms = kHttpTimeoutMs);
