// The smallest Windows program around the same web server library, for the
// Wine throughput benchmark's reference (bench/http_throughput_wine): it
// listens on the loopback port given as its argument with the library's
// defaults and TCP_NODELAY (as the program does), answers GET /version.php
// with the program's body, and runs until it is ended.
//
// With "owner-table" after the port it also reads the system's table of
// connections with their processes once for each request, and looks up the
// client's row in it, as an owner check must at the least: how fast it then
// answers is the most that any such check can reach on this system.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <civetweb.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Version(mg_connection* conn, void*) {
  static const char kBody[] = "{\"version\":35}";
  mg_send_http_ok(conn, "application/json", static_cast<long long>(std::strlen(kBody)));
  mg_write(conn, kBody, std::strlen(kBody));
  return 200;
}

// The process of the client's end of the request's connection, from the
// table; the request goes on whatever it finds.
int ReadOwnerTable(mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  static thread_local std::vector<unsigned char> table(16384);
  DWORD size = static_cast<DWORD>(table.size());
  if (GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0) ==
      ERROR_INSUFFICIENT_BUFFER) {
    table.resize(size + 1024);
    size = static_cast<DWORD>(table.size());
    if (GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0) != NO_ERROR)
      return 0;
  }
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  volatile DWORD owner = 0;
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    if (info != nullptr && ntohs(static_cast<u_short>(rows->table[i].dwLocalPort)) == info->remote_port)
      owner = rows->table[i].dwOwningPid;
  }
  (void)owner;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool owner_table = argc == 3 && std::strcmp(argv[2], "owner-table") == 0;
  if (argc != 2 && !owner_table) {
    std::fprintf(stderr, "usage: %s port [owner-table]\n", argv[0]);
    return 2;
  }
  const std::string listen = std::string("127.0.0.1:") + argv[1];
  const char* options[] = {"listening_ports", listen.c_str(), "tcp_nodelay", "1", nullptr};
  mg_init_library(0);
  mg_callbacks callbacks{};
  if (owner_table) callbacks.begin_request = ReadOwnerTable;
  mg_context* server = mg_start(&callbacks, nullptr, options);
  if (server == nullptr) return 1;
  mg_set_request_handler(server, "/version.php", Version, nullptr);
  std::printf("listening\n");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
