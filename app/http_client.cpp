/*
 * Fetches one HTTP/1.0 GET reply over a TCP socket, with a receiver thread collecting the reply.
 * Get calls Request, which checks the texts and builds the URL and the request line, and Request
 * calls Connect, which resolves the host, connects, sends and starts a thread running Receive. Get
 * polls state_ until the receiver ends, an error is set or the deadline counted from start_time_
 * passes. It then joins the thread and looks in response_ for the end-of-header text. state_ and
 * received_ are atomics shared with the receiver, while held_ and the buffers are read only after
 * the join; request_ holds in turn the outgoing request, each received chunk and any failure text.
 */
#include "app/http_client.h"

#include <cstdlib>
#include <cstring>

#include "Exec/memory.h"
#include "Exec/task.h"
#include "Exec/time_base.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "platform/udp_socket.h"

namespace {

// Both buffers get one byte beyond the largest chunk that Receive asks for.
constexpr uint32_t kBufferSize = kHttpChunk + 1;
constexpr char kEndOfHeader[] = "Connection: close\r\n\r\n";
constexpr uint32_t kEndOfHeaderLength = sizeof kEndOfHeader - 1;  // 21
// How long the receiver waits at a time before it looks at the state again.
constexpr uint32_t kReceiveSliceMs = 20;

constexpr const char* kNotStarted = "Winsock did not start up correctly";
constexpr const char* kTooLong = "Host or URL string is too long.";
constexpr const char* kNoConnect = "Could not connect to server";
constexpr const char* kNoSend = "Could not send URL request";
constexpr const char* kNoReceive = "Could not receive server response";

// The host name and port of a "host[:port]" text into `name` (of
// kHttpTextLimit + 1 bytes); port 80 without a ":port" of 1 to 65535.
void SplitHost(const char* host, char* name, uint16_t* port) {
  std::strncpy(name, host, kHttpTextLimit);
  name[kHttpTextLimit] = '\0';
  *port = 80;
  // The last colon splits off the port: "host:8080" gives the name "host" and port 8080, while
  // "host:", "host:80a" or "host:99999" keep the whole text as the name and port 80.
  char* colon = std::strrchr(name, ':');
  if (colon == nullptr || colon[1] == '\0' || std::strspn(colon + 1, "0123456789") != std::strlen(colon + 1) ||
      std::strlen(colon + 1) > 5)
    return;
  const long value = std::strtol(colon + 1, nullptr, 10);
  if (value < 1 || value > 65535) return;
  *port = static_cast<uint16_t>(value);
  *colon = '\0';
}

// Milliseconds left of `timeout_ms` counted from `start` (microseconds).
uint32_t MillisLeft(uint64_t start, uint32_t timeout_ms) {
  // Example: started at 1,000,000 µs, now 1,250,000 µs, timeout 10000 ms: 250 ms have elapsed and
  // 9750 are left; once elapsed time reaches the timeout the result stays 0.
  const uint64_t elapsed_ms = (GetTimeMicros() - start) / 1000;
  return elapsed_ms >= timeout_ms ? 0 : static_cast<uint32_t>(timeout_ms - elapsed_ms);
}

}  // namespace

CHttpClient::CHttpClient(uint32_t timeout_ms) : timeout_ms_(timeout_ms) {
  // On failure started_ stays false and both buffers stay null, so every later request fails with
  // kNotStarted.
  if (!plat::StartSocketLayer()) {
    char text[64];
    std::snprintf(text, sizeof text, "WSAStartup failed. Error: %d", 0);
    plat::ShowMessageBox(text, "Error", plat::kBoxOk);
    return;
  }
  request_ = static_cast<char*>(AllocMem(0, kBufferSize));
  response_ = static_cast<char*>(AllocMem(0, kBufferSize));
  started_ = request_ != nullptr && response_ != nullptr;
}

CHttpClient::~CHttpClient() {
  // The receiver writes into both buffers, so it is joined before they are freed.
  StopTransfer();
  FreeMem(request_);
  FreeMem(response_);
}

const char* CHttpClient::ErrorText() const {
  // The failure text lives in request_, which the next request or chunk overwrites; it is returned
  // only while the state is kError.
  return state_.load() == kError && request_ != nullptr ? request_ : "";
}

void CHttpClient::Fail(const char* text) {
  if (request_ != nullptr) std::snprintf(request_, kBufferSize, "%s", text);
  state_.store(kError);
}

const char* CHttpClient::Get(const char* host, const char* file) {
  // Every failure to start sets kError; a quick server may have made the
  // transfer kDone already.
  Request(host, file);
  if (state_.load() == kError) return nullptr;
  body_length_ = 0;
  for (;;) {
    const int32_t state = state_.load();
    // kError or kStopRequested ends the wait: the receiver is joined and NULL is returned.
    if (state != kReceiving && state != kDone) {
      StopTransfer();
      return nullptr;
    }
    Delay(1);
    // The deadline counts from Connect's start_time_, so time spent on look-up, connect and send
    // shortens this wait.
    if (MillisLeft(start_time_, timeout_ms_) == 0) {
      StopTransfer();
      state_.store(kTimedOut);
      return nullptr;
    }
    if (state != kDone) continue;
    // The receiver has ended: whatever it could collect is all there is, so
    // a reply without the end-of-header text fails now.
    StopTransfer();
    // held_ counts only bytes copied into response_, so a reply that went to the spill file leaves
    // it short of received_, and an empty reply leaves received_ at 0; either way NULL is
    // returned.
    if (received_.load() <= 0 || static_cast<uint32_t>(received_.load()) != held_) return nullptr;
    for (uint32_t at = 0; at + kEndOfHeaderLength <= held_; ++at) {
      if (std::memcmp(response_ + at, kEndOfHeader, kEndOfHeaderLength) == 0) {
        // Example: held_ of 100 with the marker at 40 gives a body of 100 − 40 − 21 = 39 bytes
        // starting at offset 61.
        body_length_ = held_ - at - kEndOfHeaderLength;
        return response_ + at + kEndOfHeaderLength;
      }
    }
    return nullptr;
  }
}

void CHttpClient::Request(const char* host, const char* file) {
  StopTransfer();
  if (!started_) {
    Fail(kNotStarted);
    return;
  }
  // host_ holds at most kHttpTextLimit characters plus the terminator, so a longer host fails
  // here.
  if (host == nullptr || file == nullptr || std::strlen(host) > kHttpTextLimit) {
    Fail(kTooLong);
    return;
  }
  std::memcpy(host_, host, std::strlen(host) + 1);
  // snprintf returns the full length even when it cuts the text, so a URL longer than
  // kHttpTextLimit is caught.
  const int length = std::snprintf(url_, sizeof url_, "http://%s/%s", host, file);
  if (length < 0 || static_cast<uint32_t>(length) > kHttpTextLimit) {
    Fail(kTooLong);
    return;
  }
  // Room for a URL of up to kHttpTextLimit characters plus the fixed request text.
  char request[3 * (kHttpTextLimit + 1)];
  std::snprintf(request, sizeof request, "GET %s HTTP/1.0\r\nUser-Agent:CustomClient/1.0\r\n\r\n", url_);
  Connect(host_, file, request);
}

void CHttpClient::Connect(const char* host, const char* file, const char* request) {
  // Counts from an earlier transfer are cleared before this one starts.
  received_.store(0);
  held_ = 0;
  StopTransfer();
  if (!started_) {
    Fail(kNotStarted);
    return;
  }
  if (std::strlen(file) > kHttpTextLimit || std::strlen(host) > kHttpTextLimit) {
    Fail(kTooLong);
    return;
  }
  // The deadline starts before the name look-up, so a silent host or a slow
  // resolver cannot stretch the request.
  start_time_ = GetTimeMicros();
  char name[kHttpTextLimit + 1];
  uint16_t port = 80;
  SplitHost(host, name, &port);
  // Connect and then SendAll each get only what is left of the one deadline.
  if (!socket_.Connect(name, port, MillisLeft(start_time_, timeout_ms_))) {
    socket_.Close();
    Fail(kNoConnect);
    return;
  }
  // SendAll sends from request_; snprintf cuts a request longer than the buffer.
  std::snprintf(request_, kBufferSize, "%s", request);
  state_.store(kReceiving);
  if (!socket_.SendAll(request_, static_cast<uint32_t>(std::strlen(request_)),
                       MillisLeft(start_time_, timeout_ms_))) {
    socket_.Close();
    Fail(kNoSend);
    return;
  }
  // std::thread throws when it cannot start a thread, and that becomes kNoReceive.
  try {
    receiver_ = std::thread(ReceiveThread, this);
  } catch (const std::exception&) {
    socket_.Close();
    Fail(kNoReceive);
  }
}

void CHttpClient::StopTransfer() {
  // With no thread running, the state is left as it is.
  if (!receiver_.joinable()) return;
  int32_t receiving = kReceiving;
  // Only kReceiving becomes kStopRequested; a kDone, kError or other state already set is kept.
  state_.compare_exchange_strong(receiving, kStopRequested);
  receiver_.join();
}

uint32_t CHttpClient::ReceiveThread(void* client) {
  static_cast<CHttpClient*>(client)->Receive();
  return 1;
}

void CHttpClient::Receive() {
  std::FILE* spill = nullptr;
  uint32_t total = 0;
  bool failed = false;
  while (state_.load() == kReceiving) {
    // Each wait lasts at most kReceiveSliceMs, so a stop request is seen within about one slice.
    const int32_t n = socket_.Receive(request_, kHttpChunk, kReceiveSliceMs);
    if (n == plat::TcpClient::kNothingYet) continue;
    // A negative count other than kNothingYet is a receive error; 0 means the server closed the
    // connection.
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    const uint32_t chunk = static_cast<uint32_t>(n);
    // No reply may hold more than one full chunk: neither the buffer nor the
    // spill file grows past it.
    if (total + chunk > kHttpChunk) {
      failed = true;
      break;
    }
    // Given the limit above, a full chunk can only be the first one; it and anything after it go
    // to kHttpSpillFile instead of response_.
    if (chunk == kHttpChunk) {
      if (spill == nullptr) spill = plat::OpenFile(kHttpSpillFile, "wb");
      if (spill != nullptr) std::fwrite(request_, 1, chunk, spill);
    } else if (spill != nullptr) {
      std::fwrite(request_, 1, chunk, spill);
    } else {
      // The check above keeps held_ + chunk within kHttpChunk, so the copy fits response_.
      std::memcpy(response_ + held_, request_, chunk);
      held_ += chunk;
    }
    total += chunk;
    received_.store(static_cast<int32_t>(total));
  }
  if (spill != nullptr) std::fclose(spill);
  // The receiver closes the socket on every way out of the loop.
  socket_.Close();
  if (failed) {
    std::snprintf(request_, kBufferSize, "%s", kNoReceive);
    int32_t receiving = kReceiving;
    // A stop requested meanwhile is kept rather than turned into kError.
    state_.compare_exchange_strong(receiving, kError);
    return;
  }
  // Done: the server closed the connection, or a stop was asked for.
  int32_t expected = kReceiving;
  // kReceiving or kStopRequested becomes kDone; any other state is kept.
  if (!state_.compare_exchange_strong(expected, kDone) && expected == kStopRequested)
    state_.store(kDone);
}

void* HttpGetToMemory(const char* host, const char* file, uint32_t* size, uint32_t timeout_ms) {
  // *size stays 0 on every failure path.
  if (size != nullptr) *size = 0;
  // The client's destructor joins its receiver before this function returns.
  CHttpClient client(timeout_ms);
  const char* body = client.Get(host, file);
  if (body == nullptr) return nullptr;
  const uint32_t length = client.BodyLength();
  // An empty body still gets a one-byte block, so NULL means only failure.
  void* copy = AllocMem(0, length > 0 ? length : 1);
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, body, length);
  if (size != nullptr) *size = length;
  return copy;
}
