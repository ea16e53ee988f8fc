// The smallest program around the same web server library, for the
// benchmarks' reference: it listens on the loopback port given as its
// argument, answers "/version.php" with the program's own reply bytes (and
// nothing else of its own), and on SIGTERM or SIGINT stops the server and
// ends.
#include <civetweb.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kVersionReply[] =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: application/json\r\n"
    "Clear-Site-Data: \"cache\", \"storage\"\r\nConnection: close\r\n\r\n{\"version\":35}";

int Version(mg_connection* conn, void*) {
  mg_write(conn, kVersionReply, std::strlen(kVersionReply));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s port\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server's threads inherit it

  const std::string listen = std::string("127.0.0.1:") + argv[1];
  const char* options[] = {"listening_ports", listen.c_str(), nullptr};
  mg_context* server = mg_start(nullptr, nullptr, options);
  if (server == nullptr) return 1;
  mg_set_request_handler(server, "/version.php", Version, nullptr);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  mg_stop(server);
  return 0;
}
