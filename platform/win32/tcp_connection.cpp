#include "platform/tcp_connection.h"

namespace plat {

// The system's connection tables are not read by this build: no peer's
// owner can be told, and no socket of a connection is found.
SocketUser RemoteSocketUser(const TcpConnectionEnds&) { return SocketUser::unknown; }

bool EndSocketReads(const TcpConnectionEnds&) { return false; }

bool ShutDownConnection(const TcpConnectionEnds&) { return false; }

intptr_t FindConnectionSocket(const TcpConnectionEnds&) { return -1; }

// Without a socket found, nothing can be measured: a send is taken as whole.
bool SendBufferTakes(intptr_t, size_t) { return true; }

void WaitForSendRoom(intptr_t, uint32_t) {}

}  // namespace plat
