// The smallest program around the same web server library, for the exit-time
// benchmark's reference: it listens on the loopback port given as its
// argument, serves nothing of its own, and on SIGTERM or SIGINT stops the
// server and ends.
#include <civetweb.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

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
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  mg_stop(server);
  return 0;
}
