// Loopback TCP sockets for the tests' own clients and servers, the same on
// every system: connect, listen, wait, send and receive, shut down, close.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testsupport {

// A socket of the system, opaque here; kNoSocket for none.
using Socket = intptr_t;
constexpr Socket kNoSocket = -1;

// A socket listening on 127.0.0.1 (`port` 0: a free port), with the port it
// got in `*bound`.
Socket ListenOnLoopback(uint16_t port, int backlog, uint16_t* bound);
// The next connection of a listening socket, waiting for it.
Socket AcceptConnection(Socket listener);
// A client connected to 127.0.0.1:`port`; kNoSocket when none could be. A
// `receive_buffer` other than 0 sets the socket's receive buffer first (a
// client that reads slowly).
Socket ConnectToLoopback(int port, int receive_buffer = 0);

// Waits at most `wait_ms` until bytes, or the end of the stream, can be
// read: true when they can.
bool WaitReadable(Socket s, int wait_ms);
// One send and one receive: the count, 0 at the end of the stream
// (ReceiveSome), -1 on a failure. Sending to a closed peer raises no signal.
long SendSome(Socket s, const void* bytes, size_t length);
long ReceiveSome(Socket s, void* buffer, size_t size);
// Ends the sending side: the other end sees the end of the stream.
void ShutDownSending(Socket s);
void CloseSocket(Socket s);

}  // namespace testsupport
