#include "web/ws_frames.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Exec/json_text.h"
#include "platform/c_heap.h"
#include "platform/tcp_connection.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOpContinuation = 0x0;
constexpr int kOpText = 0x1;
constexpr int kOpBinary = 0x2;
constexpr int kOpClose = 0x8;
constexpr int kOpPing = 0x9;
constexpr int kOpPong = 0xA;
constexpr size_t kMaxControlBytes = 125;

// Reads exactly `count` bytes by the deadline; false when the deadline
// passed (*late set) or the stream ended first.
bool ReadExact(FrameSource& source, uint8_t* into, size_t count, Clock::time_point deadline, bool* late) {
  while (count > 0) {
    const int n = source.Read(into, count, deadline);
    if (n == 0) *late = true;
    if (n <= 0) return false;
    into += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

void SendClose(ClientFrames& out, uint16_t status) {
  const char payload[2] = {static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
  out.Send(kOpClose, payload, sizeof payload);
}

// A status a close frame may carry (RFC 6455, 7.4).
bool IsSendableStatus(uint16_t status) {
  if (status >= 3000 && status <= 4999) return true;
  return status >= 1000 && status <= 1014 && status != 1004 && status != 1005 && status != 1006;
}

class FrameReader {
 public:
  FrameReader(FrameSource& source, ClientFrames& out) : source_(source), out_(out) {}

  // True when a close frame was sent (the client's own answered, or a rule
  // broken), false when the stream just ended.
  bool Run() {
    for (;;) {
      const uint16_t status = ReadFrame();
      if (status == kDone) return closed_;
      if (status != 0) {
        SendClose(out_, status);
        return true;
      }
    }
  }

 private:
  static constexpr uint16_t kDone = 1;  // the connection ends without a close of ours

  // One frame, handled; 0 to go on, kDone, or the status to close with.
  uint16_t ReadFrame() {
    uint8_t head[14];
    bool late = false;
    // Between frames the client may be silent as long as it likes; once a
    // frame has begun, the rest of it has its deadline.
    if (!ReadExact(source_, head, 1, Clock::time_point::max(), &late)) return kDone;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kFrameDeadlineMillis);
    if (!ReadExact(source_, head + 1, 1, deadline, &late)) return late ? kWsClosePolicy : kDone;
    const bool fin = (head[0] & 0x80) != 0;
    const int opcode = head[0] & 0x0F;
    const bool control = (opcode & 0x08) != 0;
    if ((head[0] & 0x70) != 0 || (head[1] & 0x80) == 0) return kWsCloseProtocolError;
    if (opcode != kOpContinuation && opcode != kOpText && opcode != kOpBinary && opcode != kOpClose &&
        opcode != kOpPing && opcode != kOpPong)
      return kWsCloseProtocolError;
    uint64_t length = head[1] & 0x7F;
    if (control && (!fin || length > kMaxControlBytes)) return kWsCloseProtocolError;
    if (length >= 126) {
      const size_t bytes = length == 126 ? 2 : 8;
      if (!ReadExact(source_, head + 2, bytes, deadline, &late)) return late ? kWsClosePolicy : kDone;
      length = 0;
      for (size_t i = 0; i < bytes; i++) length = length << 8 | head[2 + i];
      if (bytes == 8 && (length >> 63) != 0) return kWsCloseProtocolError;
    }
    if (opcode == kOpContinuation && !in_message_) return kWsCloseProtocolError;
    if ((opcode == kOpText || opcode == kOpBinary) && in_message_) return kWsCloseProtocolError;
    // Refused on its header, before anything of the payload is read.
    const size_t held = control ? 0 : (opcode == kOpContinuation ? message_.size() : 0);
    if (!control && length > kMaxWsMessageBytes - held) return kWsCloseTooBig;

    uint8_t mask[4];
    if (!ReadExact(source_, mask, sizeof mask, deadline, &late)) return late ? kWsClosePolicy : kDone;
    uint8_t control_payload[kMaxControlBytes];
    uint8_t* payload = control_payload;
    if (!control) {
      if (opcode != kOpContinuation) {
        message_.clear();
        kind_ = opcode;
      }
      message_.resize(held + static_cast<size_t>(length));
      payload = message_.data() + held;
    }
    if (!ReadExact(source_, payload, static_cast<size_t>(length), deadline, &late)) return late ? kWsClosePolicy : kDone;
    for (size_t i = 0; i < length; i++) payload[i] ^= mask[i & 3];

    char* bytes = reinterpret_cast<char*>(payload);
    const size_t count = static_cast<size_t>(length);
    switch (opcode) {
      case kOpPing:
        out_.Deliver(0x80 | kOpPing, bytes, count);
        return out_.Send(kOpPong, bytes, count) ? 0 : kDone;
      case kOpPong:
        out_.Deliver(0x80 | kOpPong, bytes, count);
        return 0;
      case kOpClose:
        return Close(bytes, count);
      default:
        in_message_ = !fin;
        if (fin) {
          // A text is checked whole, so that a character may be split
          // between fragments.
          if (kind_ == kOpText && !IsUtf8Text(message_.data(), message_.size())) return kWsCloseInvalidData;
          out_.Deliver(0x80 | kind_, reinterpret_cast<char*>(message_.data()), message_.size());
          message_.clear();
        }
        return 0;
    }
  }

  // The client's close frame: consoles closed as the handler does, the
  // status echoed, the end.
  uint16_t Close(char* payload, size_t length) {
    uint16_t status = 0;
    if (length == 1) return kWsCloseProtocolError;
    if (length >= 2) {
      status = static_cast<uint16_t>(static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1]));
      if (!IsSendableStatus(status)) return kWsCloseProtocolError;
      if (!IsUtf8Text(reinterpret_cast<const uint8_t*>(payload) + 2, length - 2)) return kWsCloseInvalidData;
    }
    out_.Deliver(0x80 | kOpClose, payload, length);
    if (length >= 2) SendClose(out_, status);
    else out_.Send(kOpClose, nullptr, 0);
    closed_ = true;
    return kDone;
  }

  FrameSource& source_;
  ClientFrames& out_;
  std::vector<uint8_t> message_;  // the message so far
  bool in_message_ = false;       // a fragmented message waits for its continuation
  int kind_ = kOpText;
  bool closed_ = false;
};

// After a close frame the client may still be sending (the rest of a frame
// that was refused): what it sends is read and dropped until it ends the
// connection, for a while, so that the close frame reaches it instead of a
// reset that unread bytes would cause.
void DrainUntilEnd(FrameSource& source) {
  constexpr size_t kMostDrained = 1 << 20;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(1000);
  uint8_t sink[4096];
  for (size_t drained = 0; drained < kMostDrained;) {
    const int n = source.Read(sink, sizeof sink, until);
    if (n <= 0) return;
    drained += static_cast<size_t>(n);
  }
}

// The bytes read ahead first, then the socket.
class SocketSource final : public FrameSource {
 public:
  SocketSource(plat::OwnSocketReader& reader, std::string ahead) : reader_(reader), ahead_(std::move(ahead)) {}
  int Read(uint8_t* into, size_t size, Clock::time_point deadline) override {
    if (taken_ < ahead_.size()) {
      const size_t n = std::min({size, ahead_.size() - taken_, size_t{1} << 30});
      std::memcpy(into, ahead_.data() + taken_, n);
      taken_ += n;
      return static_cast<int>(n);
    }
    return reader_.Read(into, size, deadline);
  }

 private:
  plat::OwnSocketReader& reader_;
  const std::string ahead_;
  size_t taken_ = 0;
};

// The connections being read, so that a stopping server can end them.
struct Readers {
  std::mutex lock;
  std::set<plat::OwnSocketReader*> active;
  bool ended = false;
};

// Never destroyed: a worker may still be reading while the process ends.
Readers& AllReaders() { return plat::StaticObject<Readers>(); }

}  // namespace

void ReadClientFrames(FrameSource& source, ClientFrames& out) {
  if (FrameReader(source, out).Run()) DrainUntilEnd(source);
}

bool ReadConnectionFrames(const plat::TcpConnectionEnds& ends, std::string ahead, ClientFrames& out) {
  std::unique_ptr<plat::OwnSocketReader> reader = plat::OwnSocketReader::Open(ends);
  if (!reader) return false;
  Readers& readers = AllReaders();
  bool ended;
  {
    std::lock_guard<std::mutex> hold(readers.lock);
    ended = readers.ended;
    if (!ended) readers.active.insert(reader.get());
  }
  if (!ended) {
    SocketSource source(*reader, std::move(ahead));
    ReadClientFrames(source, out);
    std::lock_guard<std::mutex> hold(readers.lock);
    readers.active.erase(reader.get());
  }
  reader->EndReads();
  return true;
}

void EndFrameReads() {
  Readers& readers = AllReaders();
  std::lock_guard<std::mutex> hold(readers.lock);
  readers.ended = true;
  for (plat::OwnSocketReader* reader : readers.active) reader->EndReads();
}

void AllowFrameReads() {
  Readers& readers = AllReaders();
  std::lock_guard<std::mutex> hold(readers.lock);
  readers.ended = false;
}
