// Waiting on one Winsock socket, for the TCP client and the server's own
// connections alike.
#pragma once

#include <winsock2.h>

#include <chrono>

namespace plat {

// Waits until the socket can be written (`write`) or read, or has failed,
// until `deadline` (one look when it has passed): 1 ready, 0 time-out,
// -1 failure. select, not WSAPoll: the latter does not report a connection
// that failed on older systems.
int WaitForSocket(SOCKET s, bool write, std::chrono::steady_clock::time_point deadline);

}  // namespace plat
