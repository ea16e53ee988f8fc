// The pieces of the Linux TCP connection lookup that work on text alone, so
// tests can give them tables of their own.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// One end of a TCP connection: the address bytes in network order (4 of them
// for IPv4) and the port.
struct TcpEndpoint {
  bool ipv6 = false;
  uint8_t address[16] = {};
  uint16_t port = 0;
};

struct TcpSocketEntry {
  uint32_t uid = 0;
  uint32_t inode = 0;  // 0 for a socket no program holds any more
};

// Reads an "address:port" column of /proc/net/tcp (ipv6 false) or tcp6.
bool ParseTableEndpoint(const char* text, bool ipv6, TcpEndpoint* out);

// Whether one line of /proc/net/tcp or tcp6 (no line end) is the socket
// whose own end is `self` and whose other end is `peer`.
bool MatchTcpTableLine(const char* line, const TcpEndpoint& self, const TcpEndpoint& peer, TcpSocketEntry* entry);

// Finds, in the text of /proc/net/tcp or tcp6, the socket whose own end is
// `self` and whose other end is `peer`.
bool FindInTcpTable(const std::string& table, const TcpEndpoint& self, const TcpEndpoint& peer,
                    TcpSocketEntry* entry);

// For tests: while set, sockets are looked up in the /proc tables only.
void UseSocketTablesOnlyForTest(bool tables_only);

}  // namespace plat
