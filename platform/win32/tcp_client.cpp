#include "platform/tcp_client.h"

namespace plat {

// Outgoing connections are not available in this build: every connect
// fails, and a client is never open.
TcpClient::~TcpClient() { Close(); }

bool TcpClient::Connect(const char*, uint16_t, uint32_t) { return false; }

bool TcpClient::SendAll(const void*, uint32_t, uint32_t) { return false; }

int32_t TcpClient::Receive(void*, uint32_t, uint32_t) { return -1; }

void TcpClient::Close() { handle_ = -1; }

}  // namespace plat
