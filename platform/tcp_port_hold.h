// Holding a TCP address and port without serving it. While held, no program
// of another user can listen there, and a client that connects is refused
// as if nothing listened (a browser then goes on to the next address of the
// name it looked up).
#pragma once

#include <memory>
#include <string>

namespace plat {

enum class PortHoldResult {
  kHeld,
  kTaken,          // another program holds the address and port
  kNoSuchAddress,  // this machine has no such address (no IPv6 loopback)
  kNotExclusive,   // held, but the system lets a program that asks to share
                   // addresses bind and listen there all the same (Wine's
                   // sockets share theirs on the host)
  kFailed,         // any other refusal of the system
};

class TcpPortHold {
 public:
  TcpPortHold();
  ~TcpPortHold();
  TcpPortHold(const TcpPortHold&) = delete;
  TcpPortHold& operator=(const TcpPortHold&) = delete;

  // Holds the numeric address ("::1", "127.0.0.1") and port, after letting
  // go of what was held before. Never waits.
  PortHoldResult Hold(const std::string& address, int port);
  // Lets go of the address; nothing happens when none is held.
  void Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
