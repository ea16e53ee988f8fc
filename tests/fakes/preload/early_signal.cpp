// Loaded into the built program with LD_PRELOAD: while the libraries'
// constructors run, before any constructor or code of the program's own,
// the program is sent SIGTERM. QV_EARLY_SIGNAL_MS gives when: 0 sends it
// from the constructor itself, before it returns; N sends it N ms later from
// a thread of its own, while the program starts. Without the variable
// nothing is sent.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

long g_delay_ms = 0;

void* SendLater(void*) {
  timespec wait{g_delay_ms / 1000, (g_delay_ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
  kill(getpid(), SIGTERM);
  return nullptr;
}

[[gnu::constructor]] void SendEarly() {
  const char* delay = std::getenv("QV_EARLY_SIGNAL_MS");
  if (delay == nullptr) return;
  g_delay_ms = std::strtol(delay, nullptr, 10);
  if (g_delay_ms <= 0) {
    raise(SIGTERM);
    return;
  }
  pthread_t thread;
  if (pthread_create(&thread, nullptr, SendLater, nullptr) == 0) pthread_detach(thread);
}

}  // namespace
