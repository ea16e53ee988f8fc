// Ending one of the process's own TCP connections from outside the thread
// that serves it: both directions are shut down, so a send blocked on it
// fails at once and its reader sees the end of the connection, after which
// its owner closes it as usual.
#pragma once

namespace plat {

// The connection accepted on `local_port` from `peer_address` (numeric, as
// "127.0.0.1" or "::1") and `peer_port`. False when the process holds no
// such connection. The caller makes sure that the connection is not closed
// meanwhile (its descriptor could be reused).
bool ShutDownTcpConnection(int local_port, const char* peer_address, int peer_port);

}  // namespace plat
