// What the web server library knows of one of its connections and does not
// tell through its interface: the connection's socket, its two ends from the
// moment a worker takes it (init_connection), and the bytes it has read
// beyond the current request's line and headers. Compiled with the library's
// own source, against its real layout, so that a change of the library is a
// build failure here, never a wrong reading.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mg_connection;

// One end of a connection: a numeric address ("127.0.0.1") and its port.
struct qv_connection_end {
  char address[48];
  int port;
};

// The connection's socket as the system names it (a descriptor, a SOCKET
// handle), or -1 when it has none (closed).
intptr_t qv_connection_socket(const struct mg_connection* conn);

// The connection's own end (the address and port the client reached) and
// the client's end. 0, with both emptied, for a connection without a
// socket or of an address family the library does not serve.
int qv_connection_ends(const struct mg_connection* conn, struct qv_connection_end* local,
                       struct qv_connection_end* remote);

// The bytes the server has read of the connection beyond the current
// request's line and headers (a WebSocket client's first frames, sent with
// its handshake): their count, with `bytes` pointing at them in the
// server's buffer, valid until the server reads again. 0 when there are
// none, or no request has been read.
size_t qv_connection_bytes_ahead(const struct mg_connection* conn, const char** bytes);

#ifdef __cplusplus
}
#endif
