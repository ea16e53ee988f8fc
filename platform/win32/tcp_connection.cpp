#include "platform/tcp_connection.h"

namespace plat {

// The system's connection tables are not read by this build: no peer's
// owner can be told, and no socket of a connection is found.
SocketUser RemoteSocketUser(const TcpConnectionEnds&) { return SocketUser::unknown; }

bool EndSocketReads(const TcpConnectionEnds&) { return false; }

bool ShutDownConnection(const TcpConnectionEnds&) { return false; }

}  // namespace plat
