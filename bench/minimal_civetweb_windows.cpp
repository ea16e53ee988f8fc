// The smallest Windows program around the same web server library, for the
// Wine throughput benchmark's reference (bench/http_throughput_wine): it
// listens on the loopback port given as its argument with the library's
// defaults and TCP_NODELAY (as the program does), answers GET /version.php
// with the program's body, and runs until it is ended.
#include <civetweb.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Version(mg_connection* conn, void*) {
  static const char kBody[] = "{\"version\":35}";
  mg_send_http_ok(conn, "application/json", static_cast<long long>(std::strlen(kBody)));
  mg_write(conn, kBody, std::strlen(kBody));
  return 200;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s port\n", argv[0]);
    return 2;
  }
  const std::string listen = std::string("127.0.0.1:") + argv[1];
  const char* options[] = {"listening_ports", listen.c_str(), "tcp_nodelay", "1", nullptr};
  mg_init_library(0);
  mg_context* server = mg_start(nullptr, nullptr, options);
  if (server == nullptr) return 1;
  mg_set_request_handler(server, "/version.php", Version, nullptr);
  std::printf("listening\n");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
