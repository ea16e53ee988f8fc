// The one embedded HTTP and WebSocket server and the binding of the handler
// objects to their paths.
#pragma once

class CivetServer;

// Starts the server and binds every handler. When the server cannot start
// (the port is taken), says why on stderr and returns with no server: the
// program goes on without its web API.
void StartWebServer();

// Stops the running server and forgets it; does nothing without one.
void StopWebServer();

// The running server, or null.
CivetServer* WebServer();

// The TCP port the running server listens on, or 0 without a server.
int WebServerPort();
