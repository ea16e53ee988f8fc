// The frames a WebSocket client sends, read by the program itself once the
// server library has answered the handshake: the library would take in a
// frame of any declared size whole before anyone could look at it, and keeps
// none of the protocol's rules for clients.
//
// What a client must keep to, or be disconnected with a close frame:
// - every frame masked, no reserved bit set, only the opcodes of text,
//   binary, continuation, close, ping and pong (else status 1002);
// - control frames whole (not fragmented) and of at most 125 bytes (1002);
// - a fragmented message continued only by continuation frames, and a
//   continuation only inside a message (1002);
// - a text message (its fragments together) and a close frame's reason in
//   well-formed UTF-8 (1007);
// - a message of at most kMaxWsMessageBytes, fragments together (1009): a
//   frame whose header declares more is refused before its payload is read;
// - a frame that has begun arrives whole within kFrameDeadlineMillis (1008).
// Between frames a client may be silent for as long as it likes.
//
// Pings are answered with pongs of the same payload, a close frame with a
// close frame (echoing its status), and fragmented messages are handed on
// whole, once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {
struct TcpConnectionEnds;
}

// The largest message a client may send.
constexpr size_t kMaxWsMessageBytes = 64 * 1024;

// How long a frame may take to arrive whole once its first byte has come.
constexpr uint32_t kFrameDeadlineMillis = 5000;

// Close statuses the reader sends.
constexpr uint16_t kWsCloseNormal = 1000;
constexpr uint16_t kWsCloseProtocolError = 1002;
constexpr uint16_t kWsCloseInvalidData = 1007;
constexpr uint16_t kWsClosePolicy = 1008;
constexpr uint16_t kWsCloseTooBig = 1009;
constexpr uint16_t kWsCloseInternalError = 1011;

// Where the frames of one client go. Called on the thread that reads them.
class ClientFrames {
 public:
  virtual ~ClientFrames() = default;
  // A whole message (text 0x81, binary 0x82), a ping (0x89), a pong (0x8A)
  // or a close (0x88): the frame bits as the first byte of a frame gives
  // them (FIN and opcode), the unmasked payload.
  virtual void Deliver(int bits, char* data, size_t length) = 0;
  // Sends one frame of the opcode to the client; false when it could not.
  virtual bool Send(int opcode, const char* data, size_t length) = 0;
};

// Where the bytes come from: up to `size` of them by the deadline
// (time_point::max() for none): the count, 0 when the deadline passed,
// -1 at the end of the stream.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual int Read(uint8_t* into, size_t size, std::chrono::steady_clock::time_point deadline) = 0;
};

// Reads and answers frames from `source` until the client closes, breaks a
// rule (which is answered with its close frame) or the stream ends.
void ReadClientFrames(FrameSource& source, ClientFrames& out);

// Reads the frames of a connection whose handshake the server library has
// answered, from this process's own socket of it (`ends`), until it ends;
// then ends the reads on that socket, so that the library, which would read
// the frames itself next, sees the end of the connection. `ahead` is what
// the library had already read of the connection beyond the handshake: the
// first bytes of the frames. False (the reads not ended) when the socket
// cannot be found: the caller then closes it.
bool ReadConnectionFrames(const plat::TcpConnectionEnds& ends, std::string ahead, ClientFrames& out);

// While the web server stops, every connection being read ends as at the
// end of its stream, and so does each that begins; AllowFrameReads undoes
// that when the server starts again.
void EndFrameReads();
void AllowFrameReads();
