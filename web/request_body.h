// Request bodies of the POST paths, read whole and bounded, and the one
// deadline every request body has.
#pragma once

#include <cstdint>

#include "platform/tcp_connection.h"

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

// Every connection a worker holds, from the moment it takes it
// (init_connection) until it closes (connection_close), kept by its
// connection object, which is that worker's alone meanwhile.
//
// A connection's deadline: once it has passed, every read on the connection
// ends as at the end of the stream, whoever reads (the server reading the
// headers, a handler, or the server discarding what nobody read), and the
// connection can only be answered and closed. A deadline belongs to one
// phase of one connection: the header deadline is started only by
// OpenConnection, on the connection's own worker, before anything of it is
// read; RequestBegun ends it for good (no call starts one for a connection
// already opened); the body deadline exists only between the gate letting
// a request with a body in and the end of that request. Everything of a
// connection goes when it closes.
enum class ConnectionPhase { kHeaders, kRequest, kIdle };

// The connection's record: its ends, what its peer's owner was found to be,
// and (while `user` allows it) its header deadline. A connection taken while
// the server stops is shut at once.
void OpenConnection(const mg_connection* conn, const plat::TcpConnectionEnds& ends, plat::SocketUser user);
// The request line and headers are in: the header deadline ends. False for
// a connection without a record; otherwise `ends` and `user` get what was
// kept.
bool RequestBegun(const mg_connection* conn, plat::TcpConnectionEnds* ends, plat::SocketUser* user);
// What the gate learnt of the peer's owner once its request was in (where it
// could not be told before).
void SetConnectionUser(const mg_connection* conn, plat::SocketUser user);
// The request has been answered: the connection waits for its next one.
void RequestEnded(const mg_connection* conn);
void CloseConnection(const mg_connection* conn);
// The kept ends of the connection (its socket included); false without a record.
bool KeptConnectionEnds(const mg_connection* conn, plat::TcpConnectionEnds* ends);
// The server stops: shuts every connection that waits for a request (its
// first, or its next), and ends the reads of every request whose body is
// still to come, so that its handler fails its read at once and answers;
// from now on, the same for every connection taken and every body begun.
void ShutWaitingConnections();

void StartBodyDeadline(const mg_connection* conn);
// Stops the clock while a handler waits its turn before it reads the body;
// ReadRequestBody starts it again.
void SuspendBodyDeadline(const mg_connection* conn);
// The whole body has been read: its deadline ends, and the stop leaves the
// connection's reads be.
void BodyRead(const mg_connection* conn);

// The watch over the deadlines runs while the server does.
void StartBodyDeadlines();
void StopBodyDeadlines();

// For tests: the header deadline (0 restores kHeaderDeadlineMillis).
void SetHeaderDeadlineForTest(uint32_t milliseconds);
