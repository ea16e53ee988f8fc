// The reader of a client's WebSocket frames over any byte stream, handed
// over in pieces of varying size: what it hands on is always a whole
// message within the limit (a text in well-formed UTF-8), a control payload
// of at most 125 bytes, and nothing after the close frame it sends, which
// carries a status.
#include <cstring>

#include "Exec/json_text.h"
#include "fuzz/fuzz_support.h"
#include "web/ws_frames.h"

using fuzzsupport::Check;

namespace {

class Bytes final : public FrameSource {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Read(uint8_t* into, size_t size, std::chrono::steady_clock::time_point) override {
    if (at_ >= size_) return -1;
    // Pieces of 1 to 8 bytes, as the stream itself says.
    size_t piece = (data_[at_] & 7u) + 1;
    if (piece > size) piece = size;
    if (piece > size_ - at_) piece = size_ - at_;
    std::memcpy(into, data_ + at_, piece);
    at_ += piece;
    return static_cast<int>(piece);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class Checked final : public ClientFrames {
 public:
  void Deliver(int bits, char* data, size_t length) override {
    Check(!closed_, "a frame handed on after the close");
    const int opcode = bits & 0x0F;
    Check((bits & 0x80) != 0, "a message handed on unfinished");
    if (opcode == 0x1) {
      Check(IsUtf8Text(reinterpret_cast<const uint8_t*>(data), length), "a text handed on that is not UTF-8");
    }
    if (opcode == 0x1 || opcode == 0x2) Check(length <= kMaxWsMessageBytes, "a message over the limit");
    else if (opcode == 0x8 || opcode == 0x9 || opcode == 0xA) Check(length <= 125, "a long control payload");
    else Check(false, "a frame of another kind handed on");
  }
  bool Send(int opcode, const char* data, size_t length) override {
    Check(!closed_, "a frame sent after the close");
    if (opcode == 0x8) {
      closed_ = true;
      Check(length == 0 || length == 2, "a close frame without a status");
      if (length == 2) {
        const unsigned status = static_cast<unsigned char>(data[0]) << 8 | static_cast<unsigned char>(data[1]);
        Check(status >= 1000 && status <= 4999, "a close status out of range");
      }
    } else {
      Check(opcode == 0xA && length <= 125, "only pongs besides the close");
    }
    return true;
  }

 private:
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes source(data, size);
  Checked out;
  ReadClientFrames(source, out);
  return 0;
}
