#include "platform/tcp_connection.h"

#include <utility>

namespace plat {

// The system's connection tables are not read by this build: no peer's
// owner can be told, and no socket of a connection is found.
SocketUser RemoteSocketUser(const TcpConnectionEnds&) { return SocketUser::unknown; }

// No accepted connection is found, so none is shown or shut down here: the
// owner check of each request (RemoteSocketUser) still refuses them all.
void CheckNewConnections(const std::string&, int, const std::function<bool(const TcpConnectionEnds&)>&) {}

bool EndSocketReads(const TcpConnectionEnds&) { return false; }

bool ShutDownConnection(const TcpConnectionEnds&) { return false; }

intptr_t FindConnectionSocket(const TcpConnectionEnds&) { return -1; }

// Without a socket found, nothing can be measured: a send is taken as whole.
bool SendBufferTakes(intptr_t, size_t) { return true; }

void WaitForSendRoom(intptr_t, uint32_t) {}

// No socket of a connection is found, so none is read directly.
struct OwnSocketReader::Impl {};

OwnSocketReader::OwnSocketReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

OwnSocketReader::~OwnSocketReader() = default;

std::unique_ptr<OwnSocketReader> OwnSocketReader::Open(const TcpConnectionEnds&) { return nullptr; }

int OwnSocketReader::Read(std::uint8_t*, std::size_t, std::chrono::steady_clock::time_point) { return -1; }

void OwnSocketReader::EndReads() {}

}  // namespace plat
