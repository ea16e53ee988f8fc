// The one gate every request passes before any handler or file serving: only
// the program's own user on this machine, and of web pages only the page
// served by this program (or an origin the user allowed), may reach the API.
// A refused request is answered and its connection closed without reading
// its body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_connection.h"

struct mg_connection;

struct GateRequest {
  const char* host = nullptr;            // Host header, or null
  const char* origin = nullptr;          // Origin header, or null
  const char* sec_fetch_site = nullptr;  // Sec-Fetch-Site header, or null
  const char* referer = nullptr;         // Referer header, or null
};

struct GatePolicy {
  int port = 0;                             // the port the server is bound to
  std::string listen_host;                  // the host of the listen address as a Host header gives it
  bool localhost = false;                   // "localhost" leads only to this program
  std::vector<std::string> extra_origins;   // origins the user allowed
};

// True when the request's headers say it comes from a client that may go on:
// the Host names this server, and a page that sent it is of an allowed
// origin (by its Origin; by Sec-Fetch-Site; without either, by its Referer).
// The names of this server are its listen address, and "localhost" when the
// policy says so: a page of any other name could be served by a program of
// another user (a browser reaches "localhost" at [::1] first, and 127.0.0.1
// is not this server when it listens on another loopback address).
bool GateAllows(const GateRequest& req, const GatePolicy& policy);

// True for a numeric loopback address: 127.0.0.0/8 in dotted decimal, or ::1.
bool IsLoopbackAddress(std::string_view address);

// Reads a listen address "a.b.c.d:port" or "[::1]:port" whose address is a
// loopback address; `address` gets it without brackets. False for anything
// else (another address, a host name, a bare port, which listens everywhere).
bool ParseLoopbackListenAddress(const std::string& listen, std::string* address);

// How the request declares its body: false when it has more than one
// Content-Length header, Content-Length together with Transfer-Encoding, or
// a Content-Length that is not one header of digits only (a sign, a list, a
// suffix, a blank before the colon), so that two readers of it could
// disagree where it ends.
bool BodyLengthUnambiguous(const mg_connection* conn);

// The connection's two ends: the address and port the client reached, and
// the client's address and port (as kept since the connection was taken,
// with its socket).
plat::TcpConnectionEnds ConnectionEnds(const mg_connection* conn);

// civetweb's init_connection callback, run by the worker that has taken a
// new connection before anything of it is read: the connection is judged
// by its own ends, once; one whose peer is not a program of the program's
// own user (or root) is shut down at once, and the others get the deadline
// of their request line and headers (OpenConnection).
int GateInitConnection(const mg_connection* conn, void** conn_data);

// civetweb's begin_request callback: answers 403 (and returns 403) for a
// refused client (among them any whose peer did not pass the owner check at
// GateInitConnection), 400 for an ambiguous body length and for a WebSocket
// handshake that declares a body, and returns 0 to let the server go on
// otherwise.
int GateBeginRequest(mg_connection* conn);

// What the server has read of the connection beyond its current request's
// line and headers (a client's first WebSocket frames, sent with its
// handshake): empty when there is nothing.
std::string ReadBeyondRequest(const mg_connection* conn);

// civetweb's end_request and connection_close callbacks.
void GateEndRequest(const mg_connection* conn, int status);
void GateConnectionClosing(const mg_connection* conn);

// Sets what the gate knows of the server before it starts: the numeric
// address it listens on, and the origins the user allowed. "localhost" is
// not trusted until SetGateTrustsLocalhost says so.
void SetGateConfiguration(std::string listen_address, std::vector<std::string> extra_origins);
// Whether the program holds every address "localhost" leads to (the listen
// address 127.0.0.1 and [::1] at the same port), so that the name reaches
// this server only.
void SetGateTrustsLocalhost(bool trusted);
// The port the server listens on, once it runs (0 before).
void SetGatePort(int port);
