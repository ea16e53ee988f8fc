#include "platform/tcp_port_hold.h"

namespace plat {

// This build holds no address yet. A hold answers as on a machine without
// that address: the server starts, and "localhost", which would then lead to
// an address nobody holds for it, is not trusted.
struct TcpPortHold::Impl {};

TcpPortHold::TcpPortHold() : impl_(std::make_unique<Impl>()) {}

TcpPortHold::~TcpPortHold() { Release(); }

void TcpPortHold::Release() {}

PortHoldResult TcpPortHold::Hold(const std::string&, int) { return PortHoldResult::kNoSuchAddress; }

}  // namespace plat
