// Request bodies of the POST paths, read whole and bounded, and the one
// deadline every request body has.
#pragma once

#include <cstdint>

namespace plat {
struct TcpConnectionEnds;
}
struct mg_connection;

// The most a body of "/set-sim-params" (and every other small POST) may
// declare.
constexpr uint32_t kSmallBodyCap = 64 * 1024;

// How long a request's body may take to arrive, counted from when the
// server starts reading it: when the gate lets the request in, and again
// when a handler that had to wait first (for the firmware lock) reads it.
constexpr uint32_t kBodyDeadlineMillis = 10000;

// How long the request line and headers may take to arrive, counted from
// when a worker takes the connection. A browser sends them at once; a client
// that trickles them would otherwise hold a worker for the server's whole
// request time-out.
constexpr uint32_t kHeaderDeadlineMillis = 3000;

struct RequestBody {
  char* data = nullptr;  // AllocMem block of size + 1 bytes, a zero behind the body
  uint32_t size = 0;
};

// Reads the whole body of the request. True with the bytes in `body`, whose
// block the caller frees with FreeMem. False, with nothing kept, when the
// request declares no body (a content length not above 0, a chunked body), a
// body over `cap` bytes, no memory is left, or the connection ends or its
// body deadline passes before every declared byte arrived.
bool ReadRequestBody(mg_connection* conn, uint32_t cap, RequestBody* body);

// A connection's deadline: once it has passed, every read on the connection
// ends as at the end of the stream, whoever reads (the server reading the
// headers, a handler, or the server discarding what nobody read), and the
// connection can only be answered and closed. The header deadline starts when
// a worker takes the connection; the gate ends it, starting the body
// deadline of a request with a body in its place (ReadRequestBody starts it
// anew). What is left ends when the connection closes.
// The header deadline is the connection's by its ends (with its socket_id,
// so that a later connection between the same ends is not cut); the body
// deadline by the connection.
void StartHeaderDeadline(const plat::TcpConnectionEnds& ends);
void EndHeaderDeadline(const plat::TcpConnectionEnds& ends);
void StartBodyDeadline(const mg_connection* conn, const plat::TcpConnectionEnds& ends);
void EndRequestDeadline(const mg_connection* conn);
// Stops the clock while a handler waits its turn before it reads the body;
// ReadRequestBody starts it again.
void SuspendBodyDeadline(const mg_connection* conn);

// The watch over the deadlines runs while the server does.
void StartBodyDeadlines();
void StopBodyDeadlines();
